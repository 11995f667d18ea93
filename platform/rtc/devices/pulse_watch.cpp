/*
 * Runs a PulseAudio threaded main loop that subscribes to source, sink and server events and turns
 * them into reports of volume and mute. An event arms the settle timer; when it fires, a read goes
 * through StartRead, one Query per direction, Take and End, and Finish compares the result with
 * the last report. A second timer makes the connection, the first one included, and renews it
 * after a failure. The state is shared by the loop's callbacks, which run on the watch thread with
 * the loop's lock held, so Start and Stop take that lock to touch it while the thread runs.
 */
#include "platform/rtc/devices/pulse_watch.h"

#include <algorithm>

#include <pulse/pulseaudio.h>

#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/devices/pulse_client.h"

namespace rtcdev {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr microseconds kRetry = std::chrono::seconds(1);
constexpr int kLongestBurst = 5;  // settle periods after the first event of a burst
// Indices into the two-element arrays of State.
constexpr int kRecording = 0, kPlayback = 1;

// Timer events take a wall-clock time, so the delay is added to the present time. The delay is
// raised to 0 first because pa_usec_t is unsigned: a negative one would become a huge wait.
void Arm(pa_mainloop_api* api, pa_time_event* timer, microseconds after) {
  timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(std::max<long long>(after.count(), 0)));
  api->time_restart(timer, &tv);
}

}  // namespace

struct PulseWatch::State {
  pa_mainloop_api* api = nullptr;
  // Points at the PulseWatch's own callback_, which outlives this state because Stop deletes the
  // state.
  const Callback* callback = nullptr;
  microseconds settle{};
  pa_context* context = nullptr;
  pa_time_event* settleTimer = nullptr;  // armed while a burst of events waits to be read
  pa_time_event* retryTimer = nullptr;   // armed while the server is away
  bool burst = false;
  Clock::time_point burstBegan{};

  // The read in flight: the server's defaults, then each direction's device.
  bool reading = false, readAgain = false;
  // An empty `chosen` means that the direction is read from `fallback`, the server's default.
  std::string chosen[2], fallback[2];
  bool found[2] = {}, done[2] = {};
  Controls now[2];

  // Kept with `last` across a lost connection, so a reconnect that finds the same controls reports
  // nothing.
  bool reported = false;
  Controls last[2];

  void Connect();
  void Drop();
  void OnEvent();
  void StartRead();
  void Query(int dir, const std::string& name);
  void Take(int dir, const char* name, const pa_cvolume& volume, int mute);
  void End(int dir);
  void Finish();
};

void PulseWatch::State::Connect() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "brivane device watch");
  context = pa_context_new_with_proplist(api, "brivane device watch", props);
  pa_proplist_free(props);
  if (!context) {
    Arm(api, retryTimer, kRetry);
    return;
  }
  // The states on the way to READY count as good and match neither branch. A failed context is not
  // freed in its own callback; it stays until the retry timer calls Drop.
  pa_context_set_state_callback(
      context,
      [](pa_context* c, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
          pa_context_set_subscribe_callback(
              c,
              [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* u) {
                static_cast<State*>(u)->OnEvent();
              },
              s);
          const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                PA_SUBSCRIPTION_MASK_SINK |
                                                                PA_SUBSCRIPTION_MASK_SERVER);
          // Subscribing is requested before the first read, so a change made after that read still
          // raises an event.
          if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr))
            pa_operation_unref(op);
          s->StartRead();
        } else if (!PA_CONTEXT_IS_GOOD(st)) {
          // Gone: what was pending goes with the connection; a new one is made later.
          s->reading = s->readAgain = s->burst = false;
          s->api->time_restart(s->settleTimer, nullptr);
          Arm(s->api, s->retryTimer, kRetry);
        }
      },
      this);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    Arm(api, retryTimer, kRetry);
}

// The callbacks are removed before disconnecting, because the disconnect itself changes the state
// to one that is not good and would arm the retry timer again.
void PulseWatch::State::Drop() {
  if (!context) return;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  context = nullptr;
}

void PulseWatch::State::OnEvent() {
  // Read when the burst has been quiet for a settle period, but not later than a few after
  // its first event (a control being dragged sends events all the time).
  const auto t = Clock::now();
  if (!burst) {
    burst = true;
    burstBegan = t;
  }
  const auto latest = burstBegan + kLongestBurst * settle;
  // With a settle of 50 ms and an event every 20 ms from 0, the timer is pushed back until the
  // event at 220 ms, where only 30 ms remain to the limit of 250 ms.
  Arm(api, settleTimer, std::min(settle, std::chrono::duration_cast<microseconds>(latest - t)));
}

void PulseWatch::State::StartRead() {
  if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return;
  // One read at a time, since they share the same fields. The values being fetched may be older
  // than this event, so another read follows from Finish.
  if (reading) {
    readAgain = true;
    return;
  }
  // Both choices are copied once per read; a choice made during the read counts from the next one.
  chosen[kRecording] = CurrentRecordingDevice();
  chosen[kPlayback] = CurrentPlaybackDevice();
  pa_operation* op = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* i, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        s->fallback[kRecording] = i && i->default_source_name ? i->default_source_name : "";
        s->fallback[kPlayback] = i && i->default_sink_name ? i->default_sink_name : "";
        // Both directions are reset before either is queried: a Query that cannot be sent calls
        // End at once, and a `done` left over from the previous read would then finish this one
        // early.
        for (int dir : {kRecording, kPlayback}) {
          s->found[dir] = s->done[dir] = false;
          s->now[dir] = Controls{};
          // The default is asked for when there is no choice, or the chosen one is gone.
          if (s->chosen[dir].empty() || s->chosen[dir] == s->fallback[dir]) s->chosen[dir].clear();
        }
        for (int dir : {kRecording, kPlayback})
          s->Query(dir, s->chosen[dir].empty() ? s->fallback[dir] : s->chosen[dir]);
      },
      this);
  if (!op) return;
  reading = true;
  pa_operation_unref(op);
}

void PulseWatch::State::Query(int dir, const std::string& name) {
  pa_operation* op = nullptr;
  if (!name.empty() && dir == kRecording) {
    op = pa_context_get_source_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
          auto* s = static_cast<State*>(userdata);
          // A device found gives two calls, one with the info and one with eol set; an unknown
          // name or an error gives only a call with eol nonzero, so End runs in either case.
          if (!eol && i)
            s->Take(kRecording, i->name, i->volume, i->mute);
          else
            s->End(kRecording);
        },
        this);
  } else if (!name.empty()) {
    op = pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
          auto* s = static_cast<State*>(userdata);
          if (!eol && i)
            s->Take(kPlayback, i->name, i->volume, i->mute);
          else
            s->End(kPlayback);
        },
        this);
  }
  if (op) {
    pa_operation_unref(op);
  } else {
    // With both names cleared, End cannot query again, and the direction finishes with an empty
    // id.
    chosen[dir].clear();
    fallback[dir].clear();
    End(dir);
  }
}

void PulseWatch::State::Take(int dir, const char* name, const pa_cvolume& volume, int mute) {
  found[dir] = true;
  // The loudest channel counts: a device at 40 % left and 70 % right is read as 70 %.
  now[dir] = Controls{name ? name : "", VolumeFromPulse(pa_cvolume_max(&volume)), mute != 0};
}

void PulseWatch::State::End(int dir) {
  if (!found[dir] && !chosen[dir].empty()) {
    // The chosen device is not there (any more): the engine uses the default.
    chosen[dir].clear();
    // `chosen` is empty by now, so the End of this second query completes the direction and cannot
    // loop.
    Query(dir, fallback[dir]);
    return;
  }
  done[dir] = true;
  if (done[kRecording] && done[kPlayback]) Finish();
}

void PulseWatch::State::Finish() {
  reading = false;
  Report report;
  report.recording = now[kRecording];
  report.playback = now[kPlayback];
  // The id is compared too, so moving to another device with equal volume and mute is also a
  // change.
  report.recordingChanged = !reported || now[kRecording] != last[kRecording];
  report.playbackChanged = !reported || now[kPlayback] != last[kPlayback];
  if (report.recordingChanged || report.playbackChanged) {
    reported = true;
    last[kRecording] = now[kRecording];
    last[kPlayback] = now[kPlayback];
    if (*callback) (*callback)(report);
  }
  if (readAgain) {
    readAgain = false;
    StartRead();
  }
}

PulseWatch::PulseWatch(Callback callback, std::chrono::milliseconds settle)
    : callback_(std::move(callback)), settle_(settle) {}

PulseWatch::~PulseWatch() { Stop(); }

bool PulseWatch::Start() {
  if (loop_) return true;
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  pa_threaded_mainloop_set_name(loop_, "brv-pulse-watch");
  state_ = new State;
  state_->api = pa_threaded_mainloop_get_api(loop_);
  state_->callback = &callback_;
  // A settle of 0 or less becomes 1 ms.
  state_->settle = std::max<microseconds>(settle_, microseconds(1000));
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    delete state_;
    state_ = nullptr;
    return false;
  }
  // The thread is already running, so the timers are made under the lock.
  pa_threaded_mainloop_lock(loop_);
  auto settleDue = [](pa_mainloop_api* api, pa_time_event* e, const timeval*, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    api->time_restart(e, nullptr);
    // Cleared before the read, so that an event arriving during it opens a new burst with its own
    // limit.
    s->burst = false;
    s->StartRead();
  };
  auto retryDue = [](pa_mainloop_api* api, pa_time_event* e, const timeval*, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    api->time_restart(e, nullptr);
    // Connect overwrites `context`, so the old one has to be released first.
    s->Drop();
    s->Connect();
  };
  state_->settleTimer = state_->api->time_new(state_->api, nullptr, settleDue, state_);
  state_->retryTimer = state_->api->time_new(state_->api, nullptr, retryDue, state_);
  // Even the first connection is made on the watch thread: finding a server given by a
  // host name may wait for its address.
  Arm(state_->api, state_->retryTimer, microseconds(0));
  pa_threaded_mainloop_unlock(loop_);
  return true;
}

void PulseWatch::Stop() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  state_->Drop();
  state_->api->time_free(state_->settleTimer);
  state_->api->time_free(state_->retryTimer);
  // Stopping joins the watch thread, which needs the lock to leave its loop; holding it here would
  // deadlock. The state is deleted only after the join, when no callback can use it.
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  delete state_;
  state_ = nullptr;
}

}  // namespace rtcdev
