/*
 * Measures how loud a PulseAudio stream is. A recording stream raises a peak from the data the
 * server delivers, a playback stream from the data it writes, and a timer turns the peak into a
 * smoothed level for the callback. A start builds a new Impl, connects it, waits for the stream,
 * arms the timer and only then stores it in impl_, so a failed start is undone by destroying the
 * local object. The peak and the play position are used on the loop's thread; once the loop runs,
 * the starting thread touches the stream and context under the loop lock.
 */
#include "platform/rtc/devices/pulse_level_test.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <pulse/pulseaudio.h>

#include "platform/rtc/devices/audio_level.h"

namespace rtcdev {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::milliseconds(500);
constexpr auto kStreamTimeout = std::chrono::milliseconds(1500);
constexpr int kRecordRate = 48000;

}  // namespace

// Holds all that one test needs. Its address is the userdata of the stream and timer callbacks, so
// it lives on the heap and does not move while the loop runs.
struct PulseLevelTest::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* timer = nullptr;

  // Owned by the loop thread while running.
  LevelReporting reporting;
  LevelCallback callback;
  std::unique_ptr<LevelSmoother> smoother;
  // The largest sample since the last timer run: OnRead and OnWrite raise it, OnTimer reads and
  // resets it.
  float peak = 0.0f;
  std::shared_ptr<const DecodedAudio> sound;
  std::size_t position = 0;  // next sample of `sound` to write

  // The early returns in the start methods rely on this: Stop copes with an Impl of which only
  // some parts were made.
  ~Impl() { Stop(); }

  // Waits with the loop lock released until `ready` or `failed` holds (both read under the
  // lock), or the deadline passes.
  template <class Ready, class Failed>
  bool WaitUntil(Ready ready, Failed failed, std::chrono::milliseconds timeout) {
    // The state is polled every 2 ms. Ready is tested before the deadline, so a state that becomes
    // good just at the end still counts, and even a zero timeout gets one look.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      pa_threaded_mainloop_lock(loop);
      bool r = ready(), f = failed();
      pa_threaded_mainloop_unlock(loop);
      if (r) return true;
      if (f || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Returns false at the first step that fails and leaves the parts made so far for Stop to free.
  bool Connect() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "brivane device test");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop),
                                           "brivane device test", props);
    // The context has its own copy of the properties, so the list is freed before the result is
    // looked at.
    pa_proplist_free(props);
    if (!context) return false;
    // This only begins the connection, which proceeds once the loop runs. No lock is needed yet
    // because the loop's thread starts on the next line.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    return WaitUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                     [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); },
                     kConnectTimeout);
  }

  bool WaitStream() {
    return WaitUntil([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                     [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); },
                     kStreamTimeout);
  }

  // Call with the loop lock held, as the loop is running by then. The time is absolute and in
  // microseconds: an interval of 200 ms adds 200000 to the current clock.
  void StartTimer() {
    if (reporting.intervalMs <= 0) return;
    timer = pa_context_rttime_new(
        context, pa_rtclock_now() + static_cast<pa_usec_t>(reporting.intervalMs) * 1000,
        &Impl::OnTimer, this);
  }

  // Call without the loop lock and not from the level callback: stopping the loop waits for the
  // thread on which that callback runs. A second call finds null pointers and does nothing.
  void Stop() {
    if (loop) pa_threaded_mainloop_stop(loop);
    // The loop thread is gone: everything below runs alone.
    if (timer) {
      // The timer belongs to the loop's API, so it must go before the loop is freed.
      pa_threaded_mainloop_get_api(loop)->time_free(timer);
      timer = nullptr;
    }
    if (stream) {
      // With the callbacks cleared first, disconnecting cannot call back into an object that is
      // being taken apart.
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    // The context uses the loop's API, so it is released after its stream and before the loop.
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
    callback = nullptr;
    sound.reset();
  }

  // Reports the peak of the interval just ended and arms the timer again, since a time event fires
  // once. The next time is counted from after the callback, so a slow callback delays later
  // reports instead of bunching them.
  static void OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    int level = self->smoother->Next(LevelFromPeak(self->peak));
    self->peak = 0.0f;
    // When the stream has failed the reports cease, although the timer keeps running until Stop.
    bool alive = self->stream && PA_STREAM_IS_GOOD(pa_stream_get_state(self->stream));
    if (alive && self->callback) self->callback(level, self->reporting.vad && IsVoiceLevel(level));
    pa_context_rttime_restart(
        self->context, e,
        pa_rtclock_now() + static_cast<pa_usec_t>(self->reporting.intervalMs) * 1000);
  }

  static void OnRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const void* data = nullptr;
    size_t bytes = 0;
    // On an error the readable size is (size_t)-1, which also enters the loop; the failing peek
    // then ends it.
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      // Null data with no bytes means an empty buffer, and then there is nothing to drop. A hole
      // has a length and must be dropped like data.
      if (bytes == 0) return;
      if (data)  // null data is a hole: silence
        self->peak =
            std::max(self->peak, PeakOf(static_cast<const float*>(data), bytes / sizeof(float)));
      // Without the drop the next peek would return the same fragment again.
      pa_stream_drop(s);
    }
  }

  // Fills the server's request from the sound, starting over at its end. With 1000 samples,
  // position 900 and 300 wanted, it writes 100, wraps to 0 and writes 200. The sound must not be
  // empty, or the loop would make no progress; StartPlayback sees to that.
  static void OnWrite(pa_stream* s, size_t bytes, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto& samples = self->sound->samples;
    std::size_t wanted = bytes / sizeof(float);
    // Only whole frames are written: with two channels, a request for 1025 samples would become
    // 1024.
    wanted -= wanted % DecodedAudio::kChannels;
    while (wanted > 0) {
      if (self->position >= samples.size()) self->position = 0;
      std::size_t n = std::min(wanted, samples.size() - self->position);
      const float* chunk = samples.data() + self->position;
      self->peak = std::max(self->peak, PeakOf(chunk, n));
      // With no free function given, the library copies the chunk. The peak is taken at writing,
      // so a report can run ahead of what is heard by the buffered time.
      if (pa_stream_write(s, chunk, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      self->position += n;
      wanted -= n;
    }
  }
};

PulseLevelTest::PulseLevelTest() = default;
PulseLevelTest::~PulseLevelTest() { Stop(); }

// Turns true only after a start has fully succeeded, because impl_ is set last.
bool PulseLevelTest::Running() const { return impl_ && impl_->stream && impl_->loop; }

void PulseLevelTest::Stop() { impl_.reset(); }

bool PulseLevelTest::StartRecording(const std::string& source, const LevelReporting& reporting,
                                    LevelCallback callback) {
  // The running test ends first, so it is gone even when the new one cannot start.
  Stop();
  auto impl = std::make_unique<Impl>();
  impl->reporting = reporting;
  impl->callback = std::move(callback);
  impl->smoother = std::make_unique<LevelSmoother>(reporting.smooth, reporting.intervalMs);
  if (!impl->Connect()) return false;

  pa_threaded_mainloop_lock(impl->loop);
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, kRecordRate, 1};
  impl->stream = pa_stream_new(impl->context, "level test", &sampleFormat, nullptr);
  bool ok = impl->stream != nullptr;
  if (ok) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Asks for fragments of 20 ms: 960 mono samples of 4 bytes, 3840 bytes. The fields set to -1
    // are left to the server.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &sampleFormat));
    pa_stream_set_read_callback(impl->stream, &Impl::OnRead, impl.get());
    ok = pa_stream_connect_record(impl->stream, source.empty() ? nullptr : source.c_str(), &attr,
                                  PA_STREAM_ADJUST_LATENCY) >= 0;
  }
  // The loop's thread needs this lock to bring the stream to ready, so it must be free before
  // WaitStream.
  pa_threaded_mainloop_unlock(impl->loop);
  if (!ok || !impl->WaitStream()) return false;

  pa_threaded_mainloop_lock(impl->loop);
  impl->StartTimer();
  pa_threaded_mainloop_unlock(impl->loop);
  // Only the pointer moves; the Impl stays where it is, and the userdata given to the callbacks
  // stays valid.
  impl_ = std::move(impl);
  return true;
}

bool PulseLevelTest::StartPlayback(const std::string& sink,
                                   std::shared_ptr<const DecodedAudio> sound,
                                   const LevelReporting& reporting, LevelCallback callback) {
  Stop();
  // Checked after Stop, so a call without a usable sound still ends the earlier test.
  if (!sound || sound->samples.empty()) return false;
  auto impl = std::make_unique<Impl>();
  impl->reporting = reporting;
  impl->callback = std::move(callback);
  impl->smoother = std::make_unique<LevelSmoother>(reporting.smooth, reporting.intervalMs);
  impl->sound = std::move(sound);
  if (!impl->Connect()) return false;

  pa_threaded_mainloop_lock(impl->loop);
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, DecodedAudio::kRate, DecodedAudio::kChannels};
  impl->stream = pa_stream_new(impl->context, "playback test", &sampleFormat, nullptr);
  bool ok = impl->stream != nullptr;
  if (ok) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Aims at 100 ms of buffered sound: long enough to ride over short delays, short enough to
    // keep the reported level near what is heard.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100000, &sampleFormat));
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    // Set before connecting, so that the server's first request for data already finds it.
    pa_stream_set_write_callback(impl->stream, &Impl::OnWrite, impl.get());
    ok = pa_stream_connect_playback(impl->stream, sink.empty() ? nullptr : sink.c_str(), &attr,
                                    PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
  }
  pa_threaded_mainloop_unlock(impl->loop);
  if (!ok || !impl->WaitStream()) return false;

  pa_threaded_mainloop_lock(impl->loop);
  impl->StartTimer();
  pa_threaded_mainloop_unlock(impl->loop);
  impl_ = std::move(impl);
  return true;
}

}  // namespace rtcdev
