/*
 * Queries and changes PulseAudio devices by turning a private main loop inside each call, so that
 * asynchronous requests look synchronous to the caller. A device operation first makes sure of the
 * connection, then starts a request whose callback fills a state struct on the stack, and Wait
 * turns the loop until the request ends or its time is up. A Wait that times out drops the
 * connection and leaves context_ null, so code that sends several requests must check it in
 * between. The methods take no lock, and callbacks run on the calling thread.
 */
#include "platform/rtc/devices/pulse_client.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <pulse/pulseaudio.h>

namespace rtcdev {
namespace {

using Clock = std::chrono::steady_clock;

struct SourceEntry {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  bool monitor = false;
  std::string monitorOf;  // sink name for monitors
};

struct SinkEntry {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  // The source that records what this sink plays; MoveOwnStreams sends loopback recordings there.
  std::string monitorSource;
};

// Filled by the list callbacks, which run once for each entry and then once more with eol set,
// when done becomes true.
struct ListState {
  std::vector<SourceEntry> sources;
  std::vector<SinkEntry> sinks;
  std::map<std::uint32_t, std::string> sinkNames;  // index -> name
  bool done = false;
};

// found tells whether a device was reported; done is set by the closing call even when there was
// none.
struct VolumeState {
  bool found = false;
  bool done = false;
  std::uint32_t volume = 0;
  std::uint8_t channels = 0;
  bool muted = false;
};

struct SuccessState {
  bool done = false;
  bool ok = false;
};

struct OwnStream {
  std::uint32_t index;
  std::uint32_t device;  // source or sink index
};

struct StreamListState {
  std::vector<OwnStream> streams;
  bool done = false;
};

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The property holds the process id as text, so the comparison is between strings. Streams opened
// on other connections of this process match too; a stream without the property does not.
bool IsOwnStream(pa_proplist* props) {
  const char* pid = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  return pid && std::to_string(getpid()) == pid;
}

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* state = static_cast<SuccessState*>(userdata);
  state->ok = success != 0;
  state->done = true;
}

}  // namespace

// Linear scale with 255 at PA_VOLUME_NORM (65536): 128 becomes 32897, which VolumeFromPulse turns
// back into 128.
std::uint32_t VolumeToPulse(int volume255) {
  int v = std::clamp(volume255, 0, 255);
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(v) * PA_VOLUME_NORM / 255.0));
}

// PulseAudio allows volumes above 100 %; these read as 255. For example 98304 (150 %) gives about
// 383 before the clamp.
int VolumeFromPulse(std::uint32_t pulseVolume) {
  long v = std::lround(static_cast<double>(pulseVolume) * 255.0 / PA_VOLUME_NORM);
  return static_cast<int>(std::clamp(v, 0L, 255L));
}

PulseClient::PulseClient(std::chrono::milliseconds connectTimeout,
                         std::chrono::milliseconds requestTimeout)
    : connectTimeout_(connectTimeout), requestTimeout_(requestTimeout) {}

PulseClient::~PulseClient() { Disconnect(); }

// The context works through the loop's API, so it is released before the loop is freed. Clearing
// both pointers makes a repeated call harmless and lets other methods see that the connection is
// gone.
void PulseClient::Disconnect() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

bool PulseClient::EnsureConnected() {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  Disconnect();
  // After a failed attempt, calls within the next second fail at once. Without this, a run of
  // calls with no server present could each wait the full connect timeout.
  if (failedBefore_ && Clock::now() - lastFailure_ < std::chrono::seconds(1)) return false;

  loop_ = pa_mainloop_new();
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "brivane devices");
  context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "brivane devices", props);
  pa_proplist_free(props);

  bool ok = false;
  // NOAUTOSPAWN keeps a mere device query from starting a sound server.
  if (context_ && pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = Clock::now() + connectTimeout_;
    for (;;) {
      pa_context_state_t st = pa_context_get_state(context_);
      if (st == PA_CONTEXT_READY) {
        ok = true;
        break;
      }
      // The context has failed or was terminated, so waiting longer cannot help.
      if (!PA_CONTEXT_IS_GOOD(st)) break;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      // The time left, in microseconds, bounds the poll, so the loop wakes at the deadline even
      // when the server stays silent.
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        break;
    }
  }
  if (!ok) {
    Disconnect();
    failedBefore_ = true;
    lastFailure_ = Clock::now();
    return false;
  }
  failedBefore_ = false;
  return true;
}

// Takes over the reference to op and releases it; null means the request could not be started.
// True says only that the request ended and the connection is still up, so callers look in their
// state struct for the outcome.
bool PulseClient::Wait(pa_operation* op) {
  if (!op) return false;
  const auto deadline = Clock::now() + requestTimeout_;
  bool ok = true;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0 || pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
      ok = false;
      break;
    }
  }
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // Cancelling keeps the callback from running later, when the state struct it writes to has
    // already left the caller's stack.
    pa_operation_cancel(op);
    ok = false;
  }
  pa_operation_unref(op);
  if (!ok) Disconnect();  // a server that does not answer is dropped; reconnect later
  // A connection that breaks also ends the operation, so the context's state is checked before
  // reporting success.
  return ok && context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

namespace {

void OnSourceInfo(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  auto* state = static_cast<ListState*>(userdata);
  // On the closing call i points to no entry, so this test has to come before any use of it.
  if (eol) {
    state->done = true;
    return;
  }
  SourceEntry e;
  e.index = i->index;
  e.name = Text(i->name);
  e.description = Text(i->description);
  // A source tied to a sink is that sink's monitor: it records what is played, not a microphone.
  e.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  if (e.monitor) e.monitorOf = Text(i->monitor_of_sink_name);
  state->sources.push_back(std::move(e));
}

void OnSinkInfo(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
  auto* state = static_cast<ListState*>(userdata);
  if (eol) {
    state->done = true;
    return;
  }
  SinkEntry e;
  e.index = i->index;
  e.name = Text(i->name);
  e.description = Text(i->description);
  e.monitorSource = Text(i->monitor_source_name);
  state->sinkNames[e.index] = e.name;
  state->sinks.push_back(std::move(e));
}

// Source and sink infos are separate types with the same volume and mute fields, so one template
// serves both callbacks.
template <class Info>
void FillVolume(const Info* i, int eol, void* userdata) {
  auto* state = static_cast<VolumeState*>(userdata);
  if (eol) {
    state->done = true;
    return;
  }
  state->found = true;
  // The loudest channel stands for the whole device: left at 50 % and right at 100 % read as 100
  // %.
  state->volume = pa_cvolume_max(&i->volume);
  state->channels = i->volume.channels;
  state->muted = i->mute != 0;
}

void OnSourceVolume(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  FillVolume(i, eol, userdata);
}
void OnSinkVolume(pa_context*, const pa_sink_info* i, int eol, void* userdata) {
  FillVolume(i, eol, userdata);
}

void OnSourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
  auto* state = static_cast<StreamListState*>(userdata);
  if (eol) {
    state->done = true;
    return;
  }
  if (IsOwnStream(i->proplist)) state->streams.push_back({i->index, i->source});
}

void OnSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* userdata) {
  auto* state = static_cast<StreamListState*>(userdata);
  if (eol) {
    state->done = true;
    return;
  }
  if (IsOwnStream(i->proplist)) state->streams.push_back({i->index, i->sink});
}

}  // namespace

bool PulseClient::List(AudioDirection dir, std::vector<AudioDevice>& out) {
  out.clear();
  if (!EnsureConnected()) return false;
  ListState state;
  if (dir == AudioDirection::Recording) {
    if (!Wait(pa_context_get_source_info_list(context_, OnSourceInfo, &state)) || !state.done)
      return false;
    // Monitors are left out here, though MoveOwnStreams still needs them and reads the full source
    // list itself.
    for (auto& s : state.sources)
      if (!s.monitor) out.push_back({s.name, s.description});
  } else {
    if (!Wait(pa_context_get_sink_info_list(context_, OnSinkInfo, &state)) || !state.done)
      return false;
    for (auto& s : state.sinks) out.push_back({s.name, s.description});
  }
  return true;
}

bool PulseClient::DefaultDevice(AudioDirection dir, std::string& id) {
  id.clear();
  if (!EnsureConnected()) return false;
  struct State {
    std::string sink, source;
    bool done = false;
  } state;
  auto cb = [](pa_context*, const pa_server_info* i, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    if (i) {
      s->sink = Text(i->default_sink_name);
      s->source = Text(i->default_source_name);
    }
    s->done = true;
  };
  if (!Wait(pa_context_get_server_info(context_, cb, &state)) || !state.done) return false;
  // One reply carries both defaults; the direction only picks which of them is returned.
  id = dir == AudioDirection::Recording ? state.source : state.sink;
  return true;
}

// False also when the list could not be fetched, so it does not prove that the device is gone.
bool PulseClient::Exists(AudioDirection dir, const std::string& id) {
  std::vector<AudioDevice> devices;
  if (!List(dir, devices)) return false;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const AudioDevice& d) { return d.id == id; });
}

bool PulseClient::Volume(AudioDirection dir, const std::string& id, int& volume255) {
  if (!EnsureConnected()) return false;
  VolumeState state;
  pa_operation* op =
      dir == AudioDirection::Recording
          ? pa_context_get_source_info_by_name(context_, id.c_str(), OnSourceVolume, &state)
          : pa_context_get_sink_info_by_name(context_, id.c_str(), OnSinkVolume, &state);
  // An unknown name ends the request with an error: the wait fails softly.
  Wait(op);
  // found decides, not the result of Wait; on failure volume255 keeps the caller's value.
  if (!state.found) return false;
  volume255 = VolumeFromPulse(state.volume);
  return true;
}

// Sends the same request as Volume and takes the mute flag from the reply; muted is written only
// on success.
bool PulseClient::Mute(AudioDirection dir, const std::string& id, bool& muted) {
  if (!EnsureConnected()) return false;
  VolumeState state;
  pa_operation* op =
      dir == AudioDirection::Recording
          ? pa_context_get_source_info_by_name(context_, id.c_str(), OnSourceVolume, &state)
          : pa_context_get_sink_info_by_name(context_, id.c_str(), OnSinkVolume, &state);
  Wait(op);
  if (!state.found) return false;
  muted = state.muted;
  return true;
}

// Needs two requests: the first learns the device's channel count, which the volume to be set must
// carry. All channels then get the same value, so a left-right balance set elsewhere is evened
// out.
bool PulseClient::SetVolume(AudioDirection dir, const std::string& id, int volume255) {
  if (!EnsureConnected()) return false;
  VolumeState info;
  pa_operation* op =
      dir == AudioDirection::Recording
          ? pa_context_get_source_info_by_name(context_, id.c_str(), OnSourceVolume, &info)
          : pa_context_get_sink_info_by_name(context_, id.c_str(), OnSinkVolume, &info);
  Wait(op);
  // The first Wait may have dropped the connection, and the second request needs a live context.
  if (!info.found || info.channels == 0 || !context_) return false;
  pa_cvolume cv;
  pa_cvolume_set(&cv, info.channels, VolumeToPulse(volume255));
  SuccessState state;
  op = dir == AudioDirection::Recording
           ? pa_context_set_source_volume_by_name(context_, id.c_str(), &cv, OnSuccess, &state)
           : pa_context_set_sink_volume_by_name(context_, id.c_str(), &cv, OnSuccess, &state);
  return Wait(op) && state.ok;
}

bool PulseClient::SetMute(AudioDirection dir, const std::string& id, bool mute) {
  if (!EnsureConnected()) return false;
  SuccessState state;
  pa_operation* op =
      dir == AudioDirection::Recording
          ? pa_context_set_source_mute_by_name(context_, id.c_str(), mute, OnSuccess, &state)
          : pa_context_set_sink_mute_by_name(context_, id.c_str(), mute, OnSuccess, &state);
  return Wait(op) && state.ok;
}

// Moves this process's running streams after a device change. For recording, streams on real
// sources go to id while loopback recordings stay on their monitors. For playback, loopback
// recordings and sink inputs both move. It is best effort: failures are not reported, and streams
// not yet moved stay where they are.
void PulseClient::MoveOwnStreams(AudioDirection dir, const std::string& oldId,
                                 const std::string& id) {
  if (!EnsureConnected()) return;
  ListState devices;
  if (!Wait(pa_context_get_source_info_list(context_, OnSourceInfo, &devices))) return;
  ListState sinks;
  if (!Wait(pa_context_get_sink_info_list(context_, OnSinkInfo, &sinks))) return;

  // The outcome of a move is ignored, so one refused stream does not stop the others. The context
  // check covers an earlier move that timed out.
  auto moveOutput = [&](std::uint32_t stream, const std::string& source) {
    if (!context_) return;
    SuccessState s;
    Wait(pa_context_move_source_output_by_name(context_, stream, source.c_str(), OnSuccess, &s));
  };

  StreamListState outputs;
  if (!Wait(pa_context_get_source_output_info_list(context_, OnSourceOutput, &outputs))) return;
  if (dir == AudioDirection::Recording) {
    for (const auto& o : outputs.streams) {
      auto src = std::find_if(devices.sources.begin(), devices.sources.end(),
                              [&](const SourceEntry& e) { return e.index == o.device; });
      // The stream's device index is looked up in the source list fetched above. Streams already
      // on id are left alone.
      if (src != devices.sources.end() && !src->monitor && src->name != id) moveOutput(o.index, id);
    }
    return;
  }

  // Playback: the loopback recording follows the monitor of the chosen sink.
  std::string newMonitor;
  // Stays empty when id is not among the sinks or has no monitor, and then no loopback recording
  // is moved.
  for (const auto& s : sinks.sinks)
    if (s.name == id) newMonitor = s.monitorSource;
  for (const auto& o : outputs.streams) {
    auto src = std::find_if(devices.sources.begin(), devices.sources.end(),
                            [&](const SourceEntry& e) { return e.index == o.device; });
    if (src == devices.sources.end() || !src->monitor || newMonitor.empty()) continue;
    // Only recordings of the old sink follow the change: with oldId "a", one on the monitor of "c"
    // stays there. An empty oldId matches the monitor of any sink.
    if ((oldId.empty() || src->monitorOf == oldId) && src->name != newMonitor)
      moveOutput(o.index, newMonitor);
  }
  // A move that timed out drops the connection.
  if (!context_) return;
  StreamListState inputs;
  if (!Wait(pa_context_get_sink_input_info_list(context_, OnSinkInput, &inputs))) return;
  for (const auto& in : inputs.streams) {
    // Inputs name their sink by index while id is a name, hence the map. An index missing from it
    // is skipped.
    auto it = sinks.sinkNames.find(in.device);
    if (it != sinks.sinkNames.end() && it->second != id) {
      if (!context_) return;
      SuccessState s;
      Wait(pa_context_move_sink_input_by_name(context_, in.index, id.c_str(), OnSuccess, &s));
    }
  }
}

}  // namespace rtcdev
