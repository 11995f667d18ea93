/*
 * Receives a shared screen from a PipeWire node and turns its buffers into pictures, at most about
 * one per period. Start builds the connection and the stream; from then on the work happens in
 * callbacks on the PipeWire loop's thread. OnParamChanged stores the negotiated format, OnProcess
 * keeps only the newest buffer, and Convert, run at once or later from the timer, scales it and
 * stores the result. Other threads read that result through the getters; the mutex guards what
 * both sides touch and is released before an event handler is called.
 */
#include "platform/screencast/pipewire_stream.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "platform/screencast/frame_convert.h"

namespace screencast {
namespace {

using Clock = std::chrono::steady_clock;

// The library is initialised for the whole process, so several streams, even started from
// different threads, share this one call.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct PipeWireStream::Impl {
  Impl(int fd, std::uint32_t node, Events ev, int periodMs)
      : fd(fd), node(node), events(std::move(ev)), period(std::chrono::milliseconds(periodMs)) {}

  int fd;
  const std::uint32_t node;
  const Events events;
  const Clock::duration period;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  spa_hook coreListener{}, registryListener{}, streamListener{};

  // PipeWire thread only.
  pw_buffer* held = nullptr;  // the newest buffer, waiting for its turn
  // Starts at the clock's epoch, which on Linux lies at boot, so the first buffer is normally due
  // at once.
  Clock::time_point lastPicture{};
  spa_video_info_raw format{};
  PixelOrder order = PixelOrder::kBgrx;
  bool named = false;
  // A stream also passes through the unconnected state before it has run; this flag lets
  // OnStateChanged tell that from a real disconnect.
  bool streamed = false;

  mutable std::mutex mutex;  // protects the fields below
  QSize wanted;
  QSize source;
  QImage latest;
  bool ended = false;
  std::string error;
  long long pictures = 0;

  // Keeps the first reason and drops later ones, so one failure that shows up in several callbacks
  // is reported once. The handler runs after the lock is released: it may call Error() or Ended(),
  // which take the same non-recursive mutex.
  void End(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return;
      ended = true;
      error = why;
    }
    if (events.ended) events.ended(why);
  }

  // Tells the owner only about a real change. Convert calls this for each usable buffer, so
  // without the comparison every picture would raise a format event.
  void SetSource(QSize size) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (size == source) return;
      source = size;
    }
    if (events.format) events.format();
  }

  // Turns the held buffer into the latest picture and gives the buffer back. Needs `held` to be
  // set, and the PipeWire thread. An unusable buffer or a failed conversion leaves the previous
  // picture in place and raises no picture event.
  void Convert() {
    pw_buffer* b = held;
    held = nullptr;
    // The period counts from here even when the buffer turns out to be unusable, so the next one
    // still waits for its turn.
    lastPicture = Clock::now();
    spa_buffer* buf = b->buffer;
    spa_data& d = buf->datas[0];
    const bool usable = buf->n_datas > 0 && d.data && d.chunk && d.chunk->size > 0 &&
                        !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (usable) {
      const int width = static_cast<int>(format.size.width);
      const int height = static_cast<int>(format.size.height);
      QRect region;
      auto* crop = static_cast<spa_meta_region*>(
          spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      if (crop && spa_meta_region_is_valid(crop))
        region = QRect(crop->region.position.x, crop->region.position.y,
                       static_cast<int>(crop->region.size.width),
                       static_cast<int>(crop->region.size.height));
      // A valid crop makes its own size the source size: a 1920 x 1080 buffer cropped to 800 x 600
      // reports 800 x 600. This has to come before the size is chosen below, which falls back to
      // `source`.
      SetSource(region.isEmpty() ? QSize(width, height) : region.size());
      RawFrame frame;
      frame.data = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
      frame.width = width;
      frame.height = height;
      // A producer that gives no positive stride is taken to pack its rows tightly: 1920 pixels
      // make 7680 bytes.
      frame.stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
      frame.order = order;
      const bool fits = static_cast<std::uint64_t>(frame.stride) * height <=
                        static_cast<std::uint64_t>(d.maxsize) - d.chunk->offset;
      QSize size;
      {
        // Read anew for each picture, so a SetSize takes effect at the next conversion without
        // renegotiating the stream.
        std::lock_guard<std::mutex> lock(mutex);
        size = wanted.isEmpty() ? source : wanted;
      }
      QImage picture = fits ? ConvertFrame(frame, region, size) : QImage();
      if (!picture.isNull()) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          latest = std::move(picture);
          ++pictures;
        }
        if (events.picture) events.picture();
      }
    }
    // Only now may the producer write into the buffer again, as the conversion has finished
    // reading it. Unusable buffers go back too, or the stream would run out of them.
    pw_stream_queue_buffer(stream, b);
  }

  // ---- PipeWire callbacks (PipeWire thread) ----

  static void OnProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->named) {
      self->named = true;
      pthread_setname_np(pthread_self(), "brv-screencast");
    }
    pw_buffer* newest = nullptr;
    // Empties the queue and returns all but the last buffer, so a slow reader skips pictures
    // instead of falling behind.
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      if (newest) pw_stream_queue_buffer(self->stream, newest);
      newest = b;
    }
    if (!newest) return;
    // A buffer still waiting for the timer is now outdated; it goes back unconverted and the new
    // one takes its place.
    if (self->held) pw_stream_queue_buffer(self->stream, self->held);
    self->held = newest;
    // With a period of 66 ms, a buffer that comes 62 ms after the last picture is converted at
    // once; one that comes after 40 ms is held and the timer set to 26 ms.
    Clock::time_point due = self->lastPicture + self->period;
    Clock::time_point now = Clock::now();
    // A few milliseconds early is on time: producers pace themselves too.
    if (now + std::chrono::milliseconds(4) >= due) {
      self->Convert();
    } else {
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
      timespec value{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      // A zero interval makes the timer fire once. The first value is above 4 ms in this branch,
      // so it cannot be the zero that would disarm the timer.
      timespec interval{0, 0};
      pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, &value, &interval,
                           false);
    }
  }

  static void OnTimer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    // Nothing may be held any more: a buffer that arrived just before the timer fired was
    // converted directly by OnProcess.
    if (self->held) self->Convert();
  }

  // Takes over the negotiated format and answers with the buffers wanted for it. A null param
  // means the format was cleared; the old one then stays until another arrives.
  static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->format = info;
    self->order = (info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA)
                      ? PixelOrder::kRgbx
                      : PixelOrder::kBgrx;
    self->SetSource(QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height)));

    const int stride = static_cast<int>(info.size.width) * 4;
    std::uint8_t bufferBytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bufferBytes, sizeof bufferBytes);
    const spa_pod* params[2];
    // One block of tightly packed rows per buffer: 1920 x 1080 asks for a stride of 7680 and a
    // size of 8294400 bytes. Only memory types the CPU can map are listed, because Convert reads
    // the pixels directly.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int>(info.size.height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Without asking for this metadata the buffers would carry no crop, and Convert would show the
    // whole buffer.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region)))));
    pw_stream_update_params(self->stream, params, 2);
  }

  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_STREAMING) self->streamed = true;
    if (state == PW_STREAM_STATE_ERROR)
      self->End(std::string("the stream failed: ") + (error ? error : "unknown error"));
    else if (state == PW_STREAM_STATE_UNCONNECTED && self->streamed)
      self->End("the stream was disconnected");
  }

  static void OnGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    if (id == self->node) self->End("the shared source is gone");
  }

  // Errors on other objects do not end the capture here. `res` is a negative errno value, hence
  // the sign change.
  static void OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE)
      self->End(std::string("the connection to PipeWire was lost: ") +
                (message ? message : std::strerror(-res)));
  }
};

PipeWireStream::PipeWireStream(int remoteFd, std::uint32_t node, Events events, int periodMs)
    : impl_(std::make_unique<Impl>(remoteFd, node, std::move(events), periodMs)) {}

// Takes everything apart in reverse order of creation, and copes with a Start that stopped
// halfway. It must not run on the PipeWire thread, for instance from an event handler, as stopping
// the loop joins that thread.
PipeWireStream::~PipeWireStream() {
  Impl& s = *impl_;
  if (s.loop) pw_thread_loop_stop(s.loop);
  // The loop's thread is joined: everything below runs alone.
  if (s.stream) {
    if (s.held) pw_stream_queue_buffer(s.stream, s.held);
    s.held = nullptr;
    spa_hook_remove(&s.streamListener);
    pw_stream_destroy(s.stream);
  }
  if (s.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.timer);
  if (s.registry) {
    spa_hook_remove(&s.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
  }
  if (s.core) {
    spa_hook_remove(&s.coreListener);
    pw_core_disconnect(s.core);  // closes the remote's descriptor
    s.fd = -1;
  }
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
  if (s.fd >= 0) close(s.fd);
}

// To be called once. True means the connection was requested; format and pictures follow through
// the callbacks, and a later failure arrives through End. After false, Error() has the reason, and
// what was already made stays for the destructor.
bool PipeWireStream::Start() {
  // The listeners keep a pointer to these tables and do not copy them, so the tables must outlive
  // the stream: hence static.
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &Impl::OnCoreError;
    return e;
  }();
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = &Impl::OnGlobalRemove;
    return e;
  }();
  static const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Impl::OnStateChanged;
    e.param_changed = &Impl::OnParamChanged;
    e.process = &Impl::OnProcess;
    return e;
  }();

  Impl& s = *impl_;
  auto fail = [&](const char* why) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.error = why;
    return false;
  };
  InitOnce();
  s.loop = pw_thread_loop_new("brv-screencast", nullptr);
  if (!s.loop) return fail("cannot make the PipeWire loop");
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context) return fail("cannot make the PipeWire context");
  if (pw_thread_loop_start(s.loop) < 0) return fail("cannot start the PipeWire loop");

  // The loop's thread is already running, so objects that belong to it may only be touched under
  // its lock.
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect_fd(s.context, s.fd, nullptr, 0);
  if (!s.core) {
    pw_thread_loop_unlock(s.loop);
    return fail("cannot connect to the PipeWire remote");
  }
  s.fd = -1;  // the core owns it now
  pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry) pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);
  s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &Impl::OnTimer, &s);

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  s.stream = pw_stream_new(s.core, "brivane-screen", props);
  if (!s.stream) {
    pw_thread_loop_unlock(s.loop);
    return fail("cannot make the PipeWire stream");
  }
  pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);

  std::uint8_t bufferBytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bufferBytes, sizeof bufferBytes);
  spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction defRate{15, 1}, minRate{0, 1}, maxRate{360, 1};
  const spa_pod* params[1];
  // In an enum choice the first value is the preferred one and the alternatives follow, which is
  // why BGRx appears twice and the count is 5. The minimum rate of 0/1 admits producers with a
  // variable frame rate.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
  int rc = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, s.node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(s.loop);
  if (rc < 0) return fail("cannot connect the PipeWire stream to the node");
  return true;
}

void PipeWireStream::SetSize(QSize size) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->wanted = size;
}

// The copy shares its pixels with `latest`. Convert replaces that image and does not draw into it,
// so a picture handed out here stays as it is.
QImage PipeWireStream::Latest() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->latest;
}

QSize PipeWireStream::SourceSize() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->source;
}

bool PipeWireStream::Ended() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->ended;
}

std::string PipeWireStream::Error() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->error;
}

long long PipeWireStream::Pictures() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pictures;
}

}  // namespace screencast
