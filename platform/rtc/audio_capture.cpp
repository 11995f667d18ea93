/*
 * Records the microphone and, on request, what a playback device plays through PulseAudio, and
 * offers both as float planes of one rate and channel count. A look-up by name leads to a source,
 * the source to a CaptureStream, and its read callback converts into a shared buffer that Mix
 * reads. Streams, look-ups and generations are guarded by the mainloop lock; buffers_ has its own
 * mutex, so Mix does not wait for sound-server work. Maintain has to be called again and again: it
 * follows device changes, reopens failed streams and reconnects.
 */
#include "platform/rtc/audio_capture.h"

#include <algorithm>
#include <vector>

#include <pulse/pulseaudio.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/rtc/audio_mixer.h"
#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/engine_log.h"

namespace brvrtc {

// The data of one pending look-up (or of a stream's state callback), with the operation
// it belongs to; the operation is let go with it.
struct Lookup {
  AudioCapture* self;
  int kind;
  // The value of generation_[kind] at the time of asking. An answer whose number no longer matches
  // belongs to an earlier opening and is ignored.
  std::uint64_t generation;
  // Stays null when the request could not be made and in a stream's watch; Running() is false
  // then.
  pa_operation* op = nullptr;
  Lookup(AudioCapture* s, int k, std::uint64_t g) : self(s), kind(k), generation(g) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (op) pa_operation_unref(op);
  }
  bool Running() const { return op && pa_operation_get_state(op) == PA_OPERATION_RUNNING; }
};

namespace {

// The two kinds index streams_, buffers_, generation_, requested_ and kKindName alike.
constexpr int kMic = 0;
constexpr int kMonitor = 1;
constexpr const char* kKindName[2] = {"microphone", "loopback"};
constexpr auto kReconnectPause = std::chrono::seconds(5);
constexpr pa_usec_t kFragmentUsec = 50000;

AVSampleFormat AvFormat(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return AV_SAMPLE_FMT_U8;
    case PA_SAMPLE_S16LE: return AV_SAMPLE_FMT_S16;
    case PA_SAMPLE_S32LE: return AV_SAMPLE_FMT_S32;
    case PA_SAMPLE_FLOAT32LE: return AV_SAMPLE_FMT_FLT;
    // No direct counterpart here; OnSourceFound then asks the server for float samples instead.
    default: return AV_SAMPLE_FMT_NONE;
  }
}

}  // namespace

// One record stream with its converter, touched only under the mainloop lock (the read
// callback runs with it held).
struct CaptureStream {
  pa_stream* stream = nullptr;
  // Outlives its use: the destructor's body detaches the callbacks before the members are
  // destroyed.
  std::unique_ptr<Lookup> watch;  // the state callback's data
  SwrContext* swr = nullptr;
  pa_sample_spec sampleFormat{};
  int outChannels = 2;
  // Shared with buffers_, so a Mix under way can finish with it after the stream is closed.
  std::shared_ptr<AudioSourceBuffer> buffer;
  std::vector<std::vector<float>> out;

  ~CaptureStream() {
    if (stream) {
      // Detached before the disconnect, which changes the stream's state and would otherwise call
      // back into an object being destroyed.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    swr_free(&swr);
  }

  void Read() {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // Zero bytes means the queue is empty, and then there is no fragment to drop.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // Null data with a non-zero size is a hole in the recording: nothing to convert, but it
      // still has to be dropped below.
      if (data) {
        // A frame is one sample of each channel: stereo float has 8 bytes a frame, so 4800 bytes
        // are 600 frames.
        int in = static_cast<int>(bytes / pa_frame_size(&sampleFormat));
        // An upper bound that includes samples the resampler still holds from earlier calls, so
        // the planes are large enough for the result.
        int cap = swr_get_out_samples(swr, in);
        if (cap > 0) {
          for (auto& ch : out) ch.resize(static_cast<std::size_t>(cap));
          std::vector<uint8_t*> planes;
          for (auto& ch : out) planes.push_back(reinterpret_cast<uint8_t*>(ch.data()));
          const uint8_t* inPlanes[1] = {static_cast<const uint8_t*>(data)};
          int got = swr_convert(swr, planes.data(), cap, inPlanes, in);
          if (got > 0) {
            std::vector<const float*> f;
            for (auto& ch : out) f.push_back(ch.data());
            buffer->Write(f.data(), got);
          }
        }
      }
      // Moves on to the next fragment. Without it the next peek would return the same data and the
      // loop would not end.
      pa_stream_drop(stream);
    }
  }
};

AudioCapture::AudioCapture(int sampleRate, int channels) : rate_(sampleRate), channels_(channels) {}

AudioCapture::~AudioCapture() { Disconnect(); }

void AudioCapture::Start(bool loopback) {
  loopback_ = loopback;
  Connect();
}

void AudioCapture::Connect() {
  // Set before the attempt, so a failed one also waits out kReconnectPause before Maintain tries
  // again.
  lastConnect_ = std::chrono::steady_clock::now();
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    missing_ = true;
    return;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "brivane");
  ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "brivane-rtc", props);
  pa_proplist_free(props);
  if (!ctx_) {
    Disconnect();
    missing_ = true;
    return;
  }
  pa_context_set_state_callback(
      ctx_, [](pa_context*, void* u) { static_cast<AudioCapture*>(u)->OnContextState(); }, this);
  // A null server means the user's default one. With NOAUTOSPAWN a missing server is reported as
  // an error instead of being started.
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    Log()->warn("no sound server: the push sends silence");
    Disconnect();
    missing_ = true;
    return;
  }
  // The loop thread starts last, so the set-up above needs no lock.
  if (pa_threaded_mainloop_start(loop_) < 0) {
    Disconnect();
    missing_ = true;
  }
}

void AudioCapture::Disconnect() {
  // Must be called without the mainloop lock: it waits for the loop thread, which may need the
  // lock to finish.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  // The loop thread is stopped: everything below runs alone.
  for (int k = 0; k < 2; ++k) {
    streams_[k].reset();
    std::lock_guard lock(buffersMutex_);
    buffers_[k].reset();
  }
  if (ctx_) {
    // Removed before the disconnect, which would otherwise report the terminated state to
    // OnContextState.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  // Comes after the disconnect, which cancels requests still running; freed earlier, a late answer
  // could reach a Lookup that is gone.
  lookups_.clear();
  if (loop_) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

void AudioCapture::OnContextState() {
  switch (pa_context_get_state(ctx_)) {
    case PA_CONTEXT_READY:
      missing_ = false;
      lookups_.clear();
      Log()->info("sound server connected");
      // Changes of the sinks: whether the monitored one plays.
      pa_context_set_subscribe_callback(
          ctx_,
          [](pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* u) {
            // The event value packs what changed and how it changed into one number, so each part
            // is masked out before comparing.
            if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK ||
                (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
              return;
            auto* self = static_cast<AudioCapture*>(u);
            if (index != self->monitoredSink_) return;
            // The event carries an index but no state, so the sink is asked for its present state.
            // The callback data is the object itself, so no Lookup has to be kept.
            pa_operation* op = pa_context_get_sink_info_by_index(
                c, index,
                [](pa_context*, const pa_sink_info* info, int eol, void* u2) {
                  if (eol || !info) return;
                  static_cast<AudioCapture*>(u2)->OnSinkState(info->index,
                                                              info->state == PA_SINK_RUNNING);
                },
                u);
            if (op) pa_operation_unref(op);
          },
          this);
      if (pa_operation* op =
              pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
        pa_operation_unref(op);
      // Reached on each connection, so the streams are opened anew after a reconnect as well.
      OpenKind(kMic);
      if (loopback_) OpenKind(kMonitor);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (!missing_) Log()->warn("sound server not reachable: the push sends silence");
      missing_ = true;
      break;
    default: break;
  }
}

// Starts an opening that continues in callbacks: the microphone goes straight to OnSourceFound,
// the loopback first through OnSinkFound to learn its monitor source. Needs the mainloop lock,
// which callbacks already hold.
void AudioCapture::OpenKind(int kind) {
  // Done even when the context is not ready, so answers to an earlier opening are void in either
  // case.
  CloseKind(kind);
  if (!ctx_ || pa_context_get_state(ctx_) != PA_CONTEXT_READY) return;
  std::uint64_t gen = ++generation_[kind];
  Lookup* lookup = Keep(kind, gen);
  pa_operation*& op = lookup->op;
  if (kind == kMic) {
    // Keeps the name as chosen, empty for the default, because Maintain compares it with the
    // current choice. The @DEFAULT_...@ names exist just for the request.
    requested_[kMic] = rtcdev::CurrentRecordingDevice();
    std::string name = requested_[kMic].empty() ? "@DEFAULT_SOURCE@" : requested_[kMic];
    op = pa_context_get_source_info_by_name(
        ctx_, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* u) {
          auto* l = static_cast<Lookup*>(u);
          // A non-zero eol marks the end of the list or an error; info holds nothing usable then.
          if (eol) return;
          l->self->OnSourceFound(l->kind, l->generation, info->name, &info->sample_spec,
                                 info->monitor_of_sink != PA_INVALID_INDEX);
        },
        lookup);
  } else {
    requested_[kMonitor] = rtcdev::CurrentPlaybackDevice();
    std::string name = requested_[kMonitor].empty() ? "@DEFAULT_SINK@" : requested_[kMonitor];
    op = pa_context_get_sink_info_by_name(
        ctx_, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* u) {
          auto* l = static_cast<Lookup*>(u);
          if (eol) return;
          if (info->monitor_source_name)
            l->self->OnSinkFound(l->generation, info->monitor_source_name, info->index,
                                 info->state == PA_SINK_RUNNING);
        },
        lookup);
  }
}

void AudioCapture::OnSinkFound(std::uint64_t generation, const std::string& monitorSource,
                               std::uint32_t sink, bool playing) {
  // A device change or a close since the request has raised the generation, which makes this
  // answer stale.
  if (generation != generation_[kMonitor] || !ctx_) return;
  monitoredSink_ = sink;
  // Stored before the second look-up, because OnSourceFound reads it to decide whether the stream
  // starts corked.
  sinkPlaying_ = playing;
  // Keeps the same generation: both look-ups belong to one opening and become void together.
  Lookup* lookup = Keep(kMonitor, generation);
  lookup->op = pa_context_get_source_info_by_name(
      ctx_, monitorSource.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* u) {
        auto* l = static_cast<Lookup*>(u);
        if (eol) return;
        l->self->OnSourceFound(l->kind, l->generation, info->name, &info->sample_spec, true);
      },
      lookup);
}

void AudioCapture::OnSourceFound(int kind, std::uint64_t generation, const std::string& source,
                                 const void* formatPtr, bool isMonitor) {
  // The second test keeps a further answer from replacing a stream that is already open.
  if (generation != generation_[kind] || streams_[kind]) return;
  // A monitor carries what the device plays, so taking it here would pass playback off as the
  // microphone.
  if (kind == kMic && isMonitor) {
    Log()->info("no microphone (the default source is a monitor): silence");
    return;
  }
  // Copied because PulseAudio's info lasts just for the callback, and because the fields are
  // adjusted below.
  pa_sample_spec sampleFormat = *static_cast<const pa_sample_spec*>(formatPtr);
  // The server converts to whatever format the stream asks for, so a source with packed 24-bit
  // samples, say, is read as float. The channel count below is handled the same way: 12 channels
  // are read as 2.
  if (AvFormat(sampleFormat.format) == AV_SAMPLE_FMT_NONE)
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  if (sampleFormat.channels < 1 || sampleFormat.channels > 8) sampleFormat.channels = 2;
  // Owned locally until the last line, so each early return below also frees the converter and the
  // stream made so far.
  auto s = std::make_unique<CaptureStream>();
  s->sampleFormat = sampleFormat;
  s->outChannels = channels_;
  s->out.resize(static_cast<std::size_t>(channels_));
  AVChannelLayout in{}, out{};
  av_channel_layout_default(&in, sampleFormat.channels);
  av_channel_layout_default(&out, channels_);
  // Converts from the source's interleaved samples and rate to planar float at rate_, with
  // channels_ planes.
  if (swr_alloc_set_opts2(&s->swr, &out, AV_SAMPLE_FMT_FLTP, rate_, &in,
                          AvFormat(sampleFormat.format), static_cast<int>(sampleFormat.rate), 0,
                          nullptr) < 0 ||
      swr_init(s->swr) < 0) {
    Log()->warn("cannot convert the {} format", kKindName[kind]);
    return;
  }
  // 100 ms in hand before a stream plays (the encoder takes 43 ms at a time), at most 300.
  s->buffer = std::make_shared<AudioSourceBuffer>(channels_, rate_ / 10, rate_ * 3 / 10);
  pa_channel_map map;
  pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
  s->stream = pa_stream_new(ctx_, kKindName[kind], &sampleFormat, &map);
  if (!s->stream) return;
  pa_stream_set_read_callback(
      s->stream, [](pa_stream*, size_t, void* u) { static_cast<CaptureStream*>(u)->Read(); },
      s.get());
  // Held by the stream itself and not in lookups_: it has no operation, so Keep would sweep it out
  // as finished.
  s->watch = std::make_unique<Lookup>(this, kind, generation);
  pa_stream_set_state_callback(
      s->stream,
      [](pa_stream* st, void* u) {
        auto* l = static_cast<Lookup*>(u);
        if (pa_stream_get_state(st) == PA_STREAM_FAILED)
          l->self->OnStreamFailed(l->kind, l->generation);
      },
      s->watch.get());
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server's default. Of these fields, recording uses maxlength
  // and fragsize; the other three concern playback.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // About 50 ms a delivery: the encoder holds 100 ms in hand anyway, and each delivery
  // wakes the sound server and this process.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sampleFormat));
  // The monitor of a device that plays nothing starts corked.
  const bool corked = kind == kMonitor && !sinkPlaying_;
  // ADJUST_LATENCY lets the server tune the device's own latency to the requested fragment size.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    (corked ? PA_STREAM_START_CORKED : 0));
  if (pa_stream_connect_record(s->stream, source.c_str(), &attr, flags) < 0) {
    Log()->warn("cannot record from {}", source);
    return;
  }
  Log()->info("{} from {} ({} Hz, {} channels)", kKindName[kind], source, sampleFormat.rate,
              static_cast<int>(sampleFormat.channels));
  {
    // Published after the connect request was accepted, so a stream that could not be set up does
    // not show in HasMicrophone or HasLoopback.
    std::lock_guard lock(buffersMutex_);
    buffers_[kind] = s->buffer;
  }
  if (kind == kMonitor) monitorCorked_ = corked;
  streams_[kind] = std::move(s);
}

void AudioCapture::OnSinkState(std::uint32_t sink, bool playing) {
  if (sink != monitoredSink_) return;
  sinkPlaying_ = playing;
  CaptureStream* s = streams_[kMonitor].get();
  // Sinks also report changes such as a new volume. While playing with the stream uncorked, false
  // == false holds and nothing is done.
  if (!s || !s->stream || monitorCorked_ == !playing) return;
  monitorCorked_ = !playing;
  if (pa_operation* op = pa_stream_cork(s->stream, monitorCorked_ ? 1 : 0, nullptr, nullptr))
    pa_operation_unref(op);
  Log()->info("loopback {}: the playback device {}", monitorCorked_ ? "corked" : "recording",
              playing ? "plays" : "plays nothing");
}

bool AudioCapture::LoopbackCorked() {
  if (!loop_) return false;
  pa_threaded_mainloop_lock(loop_);
  // monitorCorked_ has a meaning just while a monitor stream exists, so both are read under one
  // lock.
  const bool corked = streams_[kMonitor] && monitorCorked_;
  pa_threaded_mainloop_unlock(loop_);
  return corked;
}

void AudioCapture::OnStreamFailed(int kind, std::uint64_t generation) {
  // A late failure of a stream that was already replaced must not mark its successor as failed.
  if (generation != generation_[kind]) return;
  Log()->warn("{} stream failed", kKindName[kind]);
  // Freed on the next Maintain (not from inside the stream's own callback).
  requested_[kind] =
      "\x01"
      "failed";
}

// Stores the data that a request's callback will get; the caller sets op right afterwards. Needs
// the mainloop lock.
Lookup* AudioCapture::Keep(int kind, std::uint64_t generation) {
  // Finished look-ups go first: only those still running keep their data.
  std::erase_if(lookups_, [](const auto& l) { return !l->Running(); });
  // Held by pointer, so the address given to PulseAudio stays the same when the vector grows or is
  // swept.
  lookups_.push_back(std::make_unique<Lookup>(this, kind, generation));
  return lookups_.back().get();
}

bool AudioCapture::LookingUp(int kind) const {
  return std::any_of(lookups_.begin(), lookups_.end(),
                     [kind](const auto& l) { return l->kind == kind && l->Running(); });
}

std::size_t AudioCapture::PendingLookups() {
  // Without a loop there is no second thread, and no lock to take.
  if (!loop_) return lookups_.size();
  pa_threaded_mainloop_lock(loop_);
  std::erase_if(lookups_, [](const auto& l) { return !l->Running(); });
  std::size_t n = lookups_.size();
  pa_threaded_mainloop_unlock(loop_);
  return n;
}

void AudioCapture::CloseKind(int kind) {
  // Voids answers still on their way, so a slow look-up cannot reopen what is being closed.
  ++generation_[kind];
  if (kind == kMonitor) {
    // Matches no sink, so change events are ignored until the next monitor is found.
    monitoredSink_ = PA_INVALID_INDEX;
    monitorCorked_ = false;
  }
  streams_[kind].reset();
  std::lock_guard lock(buffersMutex_);
  buffers_[kind].reset();
}

void AudioCapture::Maintain(bool loopback) {
  if (!loop_) {
    // A null loop_ means the last Connect gave up early. Calls within five seconds of that attempt
    // do nothing.
    if (std::chrono::steady_clock::now() - lastConnect_ >= kReconnectPause) Connect();
    return;
  }
  // The loop thread runs the callbacks under this lock, so the context and streams hold still
  // while they are inspected.
  pa_threaded_mainloop_lock(loop_);
  auto state = pa_context_get_state(ctx_);
  bool dead = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
  if (!dead && state == PA_CONTEXT_READY) {
    loopback_ = loopback;
    // The marker left by OnStreamFailed differs from the chosen device's name, so a failed stream
    // is reopened here too.
    if (requested_[kMic] != rtcdev::CurrentRecordingDevice() ||
        (!streams_[kMic] && requested_[kMic].size() > 1 && requested_[kMic][0] == '\x01'))
      OpenKind(kMic);
    // Without a usable monitor the look-up is asked again each time, one at a time.
    if (loopback && (requested_[kMonitor] != rtcdev::CurrentPlaybackDevice() ||
                     (!streams_[kMonitor] && !LookingUp(kMonitor))))
      OpenKind(kMonitor);
    // Closing also frees the buffer entry, so Mix stops adding playback once loopback is switched
    // off.
    if (!loopback && streams_[kMonitor]) CloseKind(kMonitor);
  }
  // Released before a reconnect, because Disconnect waits for the loop thread to end.
  pa_threaded_mainloop_unlock(loop_);
  if (dead && std::chrono::steady_clock::now() - lastConnect_ >= kReconnectPause) {
    Disconnect();
    Connect();
  }
}

bool AudioCapture::Mix(float* const* planes, int samples) {
  std::shared_ptr<AudioSourceBuffer> b[2];
  {
    // Held just long enough to copy two pointers. The copies keep the buffers alive during the
    // mixing, even if CloseKind lets go of them meanwhile.
    std::lock_guard lock(buffersMutex_);
    b[0] = buffers_[0];
    b[1] = buffers_[1];
  }
  bool any = false;
  for (auto& buffer : b)
    if (buffer && buffer->MixInto(planes, samples) > 0) any = true;
  // Runs once after both sources went in, because it is their sum that can leave the range. When
  // neither delivered samples it is skipped and the result is false.
  if (any) ClipPlanes(planes, channels_, samples);
  return any;
}

// Tells that a microphone stream was set up, not that sound has arrived from it.
bool AudioCapture::HasMicrophone() const {
  std::lock_guard lock(buffersMutex_);
  return buffers_[kMic] != nullptr;
}

bool AudioCapture::HasLoopback() const {
  std::lock_guard lock(buffersMutex_);
  return buffers_[kMonitor] != nullptr;
}

}  // namespace brvrtc
