#include "platform/rtc/push_session.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <set>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/os/masked_text.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/engine_threads.h"
#include "platform/rtc/media_pipeline.h"
#include "platform/rtc/rtc_errors.h"

namespace brvrtc {
namespace {

using namespace agora::rtc;

constexpr std::int64_t kMaxQueueBytes = 8 * 1024 * 1024;
constexpr std::int64_t kMaxQueueMs = 6000;
constexpr std::int64_t kMaxPreRollMs = 3000;
// The writer wakes for each picture, or once this many sound packets wait: fewer wake-ups
// and one send per batch.
constexpr int kSoundPacketsPerWake = 4;
// The socket takes no more while this much waits unsent in it: a backlog stays in the send
// queue, where it is measured and whole groups of pictures can be dropped.
constexpr int kNotSentLowWater = 16 * 1024;

// Decoding time in milliseconds, comparable between picture and sound despite their different time
// bases: 72000 in units of 1/48000 s is 1500.
std::int64_t PacketMs(const MediaPacket& m) {
  return av_rescale_q(m.packet->dts, m.timeBase, AVRational{1, 1000});
}

std::string ErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Sessions to one server open their connections one at a time: each finds its own socket
// as the one that appeared while it connected, which two at once could not tell apart.
// A server is known by its addresses, not by its name (two names may lead to it), and a
// session waits while any of its addresses is taken.
class ConnectTurns {
 public:
  // Waits for the turn of all `addresses`; false when `stop` says so first.
  bool Take(const std::vector<std::string>& addresses, const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    auto taken = [&] {
      return std::any_of(addresses.begin(), addresses.end(),
                         [&](const std::string& a) { return busy_.count(a) > 0; });
    };
    while (taken()) {
      if (stop()) return false;
      // The wait is short because stop is a condition nobody signals here; it has to be asked
      // again.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // All addresses are taken in one step under the lock, so two sessions with overlapping lists
    // cannot each hold a part and wait for the other.
    busy_.insert(addresses.begin(), addresses.end());
    return true;
  }
  void Give(const std::vector<std::string>& addresses) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& a : addresses) busy_.erase(a);
    }
    // Wakes all waiters, since each may be waiting for a different address.
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

ConnectTurns& Turns() {
  // Never destroyed: a push thread may still connect while the process exits.
  static ConnectTurns* turns = new ConnectTurns;
  return *turns;
}

// Gives the turn back on every way out of the scope. Create it only after Take returned true, or
// it would free addresses another session holds.
struct Turn {
  std::vector<std::string> addresses;
  ~Turn() { Turns().Give(addresses); }
};

// The publish code of a connection that failed before its first key frame went out.
int PublishCodeFor(int rc, bool timedOut) {
  // A call cut short by the interrupt callback does not return ETIMEDOUT, so the caller's flag is
  // needed to recognise a timeout.
  if (timedOut || rc == AVERROR(ETIMEDOUT)) return kPublishTimedOut;
  if (rc == AVERROR(ECONNREFUSED)) return kPublishConnectionRefused;
  if (rc == AVERROR(EPERM)) return kPublishRejected;
  if (rc == AVERROR(EIO) || rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA ||
      rc == AVERROR(ECONNRESET) || rc == AVERROR(EPIPE))
    return kPublishHandshakeFailed;
  if (rc == AVERROR(EHOSTUNREACH) || rc == AVERROR(ENETUNREACH) || rc == AVERROR(ENETDOWN))
    return kPublishNetworkError;
  if (rc == AVERROR(EINVAL) || rc == AVERROR(ENOENT) || rc == AVERROR_PROTOCOL_NOT_FOUND)
    return kPublishInvalidUrl;
  return kPublishFailed;
}

}  // namespace

PushSession::PushSession(std::string url, PushAddress address,
                         std::shared_ptr<MediaPipeline> pipeline, Events events,
                         PushTimings timings)
    : url_(std::move(url)),
      shownUrl_(os::MaskedUrl(url_)),
      address_(std::move(address)),
      pipeline_(std::move(pipeline)),
      events_(std::move(events)),
      timings_(timings) {
  periodStart_ = std::chrono::steady_clock::now();
  lastAckChange_ = periodStart_;
}

PushSession::~PushSession() {
  // Abort comes first so that blocked network calls give up and Join does not wait for the full
  // timeouts.
  Abort();
  Join();
}

void PushSession::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PushSession::Finish() {
  std::int64_t by =
      Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.closeTimeout).count();
  std::int64_t none = 0;
  {
    std::lock_guard lock(mutex_);
    // Only the first Finish finds 0 here and sets the times; calling it again cannot prolong the
    // session.
    if (finishBy_.compare_exchange_strong(none, by)) {
      tailFrames_ = kTailFrames;
      tailUntil_ =
          Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.finishTail).count();
    }
    finishing_ = true;
  }
  cv_.notify_all();
}

// The tail ends after a number of pictures or at a time, whichever comes first. Sound does not use
// up the count. Call with mutex_ held.
bool PushSession::TailOpen() const { return tailFrames_ > 0 && Now() < tailUntil_; }

void PushSession::Fail(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    // The first reason stays; later ones are mostly its consequences.
    if (failure_.empty()) failure_ = why;
  }
  failed_ = true;
  cv_.notify_all();
}

void PushSession::Abort() {
  aborting_ = true;
  cv_.notify_all();
}

void PushSession::Join() {
  // An event handler runs on the push thread itself, which cannot join itself, so there this does
  // nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Times are plain nanosecond counts, so they can be exchanged atomically and 0 can stand for no
// limit.
std::int64_t PushSession::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PushSession::SetDeadline(std::chrono::milliseconds d) {
  // Cleared first, so that the flag speaks only of the call this deadline is for.
  deadlineHit_ = false;
  deadline_ = Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// FFmpeg asks this repeatedly while it blocks on the network; 1 makes the call give up.
int PushSession::InterruptCallback(void* opaque) {
  return static_cast<PushSession*>(opaque)->Interrupted() ? 1 : 0;
}

bool PushSession::Interrupted() {
  if (aborting_ || stalled_ || failed_) return true;
  // A session told to finish while still connecting has nothing to save and gives up at once; a
  // connected one has until finishBy_.
  if (finishing_ && connecting_) return true;
  std::int64_t now = Now();
  std::int64_t finishBy = finishBy_;
  if (finishBy != 0 && now > finishBy) return true;
  std::int64_t deadline = deadline_;
  if (deadline != 0 && now > deadline) {
    // Set in this case alone, so callers can tell a timeout from a requested stop.
    deadlineHit_ = true;
    return true;
  }
  return false;
}

void PushSession::OnPacket(const MediaPacket& m) {
  if (aborting_ || failed_) return;
  std::lock_guard lock(mutex_);
  // A finishing session writes what it has and takes only its tail.
  if (finishing_) {
    if (!TailOpen()) return;
    if (m.video) --tailFrames_;
  }
  State st = state_;
  if (st == State::Broken || st == State::Failed || st == State::Closed) return;
  std::int64_t ms = PacketMs(m);
  std::int64_t size = m.packet->size;
  period_.producedBytes += size;
  if (!writing_) {
    // Until the first key frame is taken, keep that key frame and what follows it, plus
    // the sound of the last moments (the picture comes later out of the encoder).
    if (m.video && m.key) {
      std::erase_if(queue_, [ms](const MediaPacket& q) { return q.video || PacketMs(q) < ms; });
    } else if (m.video) {
      bool haveKey = std::any_of(queue_.begin(), queue_.end(),
                                 [](const MediaPacket& q) { return q.video && q.key; });
      if (!haveKey) return;
    }
    while (!queue_.empty() && !queue_.front().video &&
           ms - PacketMs(queue_.front()) > kMaxPreRollMs)
      queue_.pop_front();
    queue_.push_back(m);
    queuedBytes_ = 0;
    for (const auto& q : queue_) queuedBytes_ += q.packet->size;
    ++arrived_;
    cv_.notify_all();
    return;
  }
  if (skipToKey_ && m.video) {
    if (!m.key) {
      ++period_.droppedPackets;
      return;
    }
    skipToKey_ = false;
  }
  if (resync_) {
    // The sound goes on from the key frame's time, not from its (later) arrival.
    if (!m.video) {
      resyncSound_.push_back(m);
      while (ms - PacketMs(resyncSound_.front()) > kMaxPreRollMs) resyncSound_.pop_front();
      return;
    }
    if (!m.key) return;
    resync_ = false;
    for (auto& q : resyncSound_) {
      if (PacketMs(q) < ms) continue;
      queuedBytes_ += q.packet->size;
      ++arrived_;
      queue_.push_back(std::move(q));
    }
    resyncSound_.clear();
  }
  queue_.push_back(m);
  queuedBytes_ += size;
  ++arrived_;
  bool wake = m.video || ++soundSinceWake_ >= kSoundPacketsPerWake;
  std::int64_t spanMs = queue_.empty() ? 0 : ms - PacketMs(queue_.front());
  if (queuedBytes_ > kMaxQueueBytes || spanMs > kMaxQueueMs) {
    // The next key frame is later than every picture queued (it comes out of the encoder
    // up to a second after its sound): the sound after the last queued picture is kept
    // for it.
    std::int64_t lastPictureMs = INT64_MIN;
    for (const auto& q : queue_)
      if (q.video) lastPictureMs = std::max(lastPictureMs, PacketMs(q));
    resyncSound_.clear();
    for (auto& q : queue_)
      if (!q.video && PacketMs(q) > lastPictureMs) resyncSound_.push_back(std::move(q));
    period_.droppedPackets += static_cast<std::int64_t>(queue_.size() - resyncSound_.size());
    queue_.clear();
    queuedBytes_ = 0;
    resync_ = true;
    if (pipeline_) pipeline_->RequestKeyFrame();
    if (events_.warning)
      events_.warning(*this, kWarnPushBacklog, "send queue overflowed: " + shownUrl_);
  }
  if (wake) {
    soundSinceWake_ = 0;
    cv_.notify_all();
  }
}

PushPeriod PushSession::TakePeriod() {
  PushPeriod p;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    p = period_;
    p.queuedBytes = queuedBytes_;
    p.seconds = std::chrono::duration<double>(now - periodStart_).count();
    period_ = PushPeriod{};
    periodStart_ = now;
  }
  p.socket = ReadSocketState(fd_, inode_);
  if (p.socket.valid) {
    p.ackedBytes = p.socket.bytesAcked >= periodAcked_
                       ? static_cast<std::int64_t>(p.socket.bytesAcked - periodAcked_)
                       : 0;
    periodAcked_ = p.socket.bytesAcked;
  }
  return p;
}

PushBacklog PushSession::Backlog() {
  PushBacklog b;
  {
    std::lock_guard lock(mutex_);
    b.queuedBytes = queuedBytes_ + batchBytes_;
    b.writtenBytes = writtenBytes_;
  }
  b.socket = ReadSocketState(fd_, inode_);
  return b;
}

void PushSession::DropToNextKey() {
  std::lock_guard lock(mutex_);
  if (!writing_ || resync_) return;
  // The group of the first queued picture goes, up to the next key frame: the pictures
  // written before need none of it.
  std::deque<MediaPacket> kept;
  std::int64_t dropped = 0;
  bool dropping = true, seenPicture = false;
  for (auto& q : queue_) {
    if (q.video) {
      if (q.key && seenPicture) dropping = false;
      seenPicture = true;
      if (dropping) {
        queuedBytes_ -= q.packet->size;
        ++dropped;
        continue;
      }
    }
    kept.push_back(std::move(q));
  }
  queue_.swap(kept);
  if (dropping) skipToKey_ = true;
  period_.droppedPackets += dropped;
  Log()->warn("push {}: the uplink does not carry the lowest rate: {} pictures dropped{}",
              shownUrl_, dropped, skipToKey_ ? ", more up to the next key frame" : "");
}

std::chrono::milliseconds PushSession::CheckProgress() {
  const SocketState s = ReadSocketState(fd_, inode_);
  auto now = std::chrono::steady_clock::now();
  if (!s.valid || state_ != State::Publishing || s.bytesAcked != lastAcked_ ||
      s.unsentBytes + s.unackedBytes == 0) {
    lastAcked_ = s.bytesAcked;
    lastAckChange_ = now;
    return std::chrono::milliseconds(0);
  }
  auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAckChange_);
  if (silence >= timings_.stallTimeout && !stalled_) {
    Log()->warn("push {}: nothing acknowledged for {} ms", shownUrl_,
                timings_.stallTimeout.count());
    MarkStalled();
  }
  return silence;
}

void PushSession::Run() {
  NameThread("brv-rtc-push");
  AVFormatContext* oc = nullptr;
  int code = Connect(&oc);
  if (code != kPublishOk) {
    state_ = State::Failed;
    if (!Stopping()) {
      Log()->error("push {} failed: code {}", shownUrl_, code);
      if (events_.publishResult) events_.publishResult(*this, code);
    }
    if (events_.finished) events_.finished(*this);
    return;
  }
  int result = WriteLoop(oc);
  bool clean = result == 0 && finishing_ && !aborting_;
  if (result != 0 && !Stopping()) {
    std::string why;
    {
      std::lock_guard lock(mutex_);
      why = failure_;
    }
    if (why.empty())
      why = stalled_ ? "no progress for " + std::to_string(timings_.stallTimeout.count()) + " ms"
                     : "write error: " + ErrorText(result);
    if (published_) {
      state_ = State::Broken;
      Log()->warn("push {} broken: {}", shownUrl_, why);
      if (events_.broken) events_.broken(*this, why);
    } else {
      // It never got through: that is its publish outcome, not a lost connection.
      state_ = State::Failed;
      int failedCode = failed_ ? kPublishFailed : PublishCodeFor(result, stalled_.load());
      Log()->error("push {} failed before its first picture went out ({}): code {}", shownUrl_, why,
                   failedCode);
      if (events_.publishResult) events_.publishResult(*this, failedCode);
    }
  }
  Close(oc, clean);
  if (state_ != State::Broken && state_ != State::Failed) state_ = State::Closed;
  fd_ = -1;
  if (events_.finished) events_.finished(*this);
}

int PushSession::Connect(AVFormatContext** out) {
  int resolveError = 0;
  peers_ = Resolve(
      address_.host, address_.port, static_cast<int>(timings_.connectTimeout.count()),
      [this] { return Stopping(); }, &resolveError);
  if (peers_.empty()) {
    if (Stopping()) return kPublishAborted;
    if (resolveError == EAI_AGAIN) {
      Log()->error("push {}: no answer for host {} within {} ms", shownUrl_, address_.host,
                   timings_.connectTimeout.count());
      return kPublishTimedOut;
    }
    Log()->error("push {}: host {} not found", shownUrl_, address_.host);
    return kPublishHostNotFound;
  }
  auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(500);
  bool warned = false;
  for (;;) {
    bool busy = false;
    int code = ConnectOnce(out, &busy);
    if (code == kPublishOk || !busy) return code;
    if (Stopping()) return kPublishAborted;
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed + pause > timings_.busyRetryWindow) return kPublishRejected;
    if (!warned && events_.warning) {
      warned = true;
      events_.warning(*this, kWarnPublishRetry, "the server still holds the stream: " + shownUrl_);
    }
    Log()->info("push {}: publish refused, again in {} ms", shownUrl_, pause.count());
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, pause, [this] { return Stopping(); });
    if (Stopping()) return kPublishAborted;
    pause = std::min(pause * 2, std::chrono::milliseconds(4000));
  }
}

int PushSession::ConnectOnce(AVFormatContext** out, bool* busy) {
  *busy = false;
  std::vector<std::string> addresses;
  for (const auto& p : peers_) addresses.push_back(AddressText(p));
  if (!Turns().Take(addresses, [this] { return Stopping(); })) return kPublishAborted;
  const Turn turn{addresses};
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "flv", url_.c_str()) < 0 || !oc)
    return kPublishFailed;
  oc->interrupt_callback.callback = &PushSession::InterruptCallback;
  oc->interrupt_callback.opaque = this;
  videoStream_ = avformat_new_stream(oc, nullptr);
  audioStream_ = avformat_new_stream(oc, nullptr);
  if (!videoStream_ || !audioStream_ ||
      avcodec_parameters_copy(videoStream_->codecpar, pipeline_->VideoParameters()) < 0 ||
      avcodec_parameters_copy(audioStream_->codecpar, pipeline_->AudioParameters()) < 0) {
    avformat_free_context(oc);
    return kPublishFailed;
  }
  videoStream_->time_base = AVRational{1, 1000};
  audioStream_->time_base = AVRational{1, 1000};
  videoStream_->codecpar->codec_tag = 0;
  audioStream_->codecpar->codec_tag = 0;

  auto before = SocketsTo(peers_);
  connecting_ = true;
  SetDeadline(timings_.connectTimeout);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "tcp_nodelay", "1", 0);
  if (timings_.sendBufferBytes > 0)
    av_dict_set_int(&opts, "send_buffer_size", timings_.sendBufferBytes, 0);
  if (address_.scheme == "rtmps") {
    // FFmpeg's TLS trusts any certificate unless asked: check it against the system's store
    // (or SSL_CERT_FILE's authorities) and the host name of the address.
    av_dict_set(&opts, "tls_verify", "1", 0);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
      av_dict_set(&opts, "ca_file", ca, 0);
  }
  ClearServerError();
  int rc = avio_open2(&oc->pb, url_.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &opts);
  av_dict_free(&opts);
  if (rc >= 0) {
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "flvflags", "no_duration_filesize", 0);
    oc->flush_packets = 0;
    rc = avformat_write_header(oc, &mux);
    av_dict_free(&mux);
  }
  bool timedOut = deadlineHit_;
  ClearDeadline();
  if (rc < 0) {
    connecting_ = false;
    std::string serverError = LastServerError();
    const std::string certificateError = LastCertificateError();
    if (oc->pb) {
      deadline_ = 1;  // closing a half-open session must not wait
      avio_closep(&oc->pb);
      ClearDeadline();
    }
    avformat_free_context(oc);
    if (Stopping()) return kPublishAborted;
    if (!certificateError.empty()) {
      Log()->error("push {}: the server's certificate is refused: {}", shownUrl_, certificateError);
      return kPublishCertificateInvalid;
    }
    Log()->warn("push {}: cannot open: {} ({}){}", shownUrl_, ErrorText(rc), rc,
                serverError.empty() ? "" : "; the server said: " + serverError);
    // The server's own refusal: only a stream name still held is worth asking again.
    if (rc == AVERROR(EPERM) && IsStreamBusy(serverError)) *busy = true;
    return PublishCodeFor(rc, timedOut);
  }
  // Our socket is the one that was not there before the session opened.
  auto after = SocketsTo(peers_);
  for (auto it = after.begin(); it != after.end();)
    it = before.count(it->first) ? after.erase(it) : std::next(it);
  if (after.size() == 1) {
    inode_ = after.begin()->first;
    fd_ = after.begin()->second;
    setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kNotSentLowWater, sizeof kNotSentLowWater);
  } else {
    Log()->warn("push {}: {} new sockets to the server; no TCP measurements for this push",
                shownUrl_, after.size());
  }
  connecting_ = false;
  *out = oc;
  Log()->info("push {}: session open", shownUrl_);
  return kPublishOk;
}

bool PushSession::WritePacket(AVFormatContext* oc, const MediaPacket& m, int* error) {
  int index = m.video ? 0 : 1;
  AVStream* st = m.video ? videoStream_ : audioStream_;
  std::int64_t dtsMs = av_rescale_q(m.packet->dts, m.timeBase, AVRational{1, 1000}) - originMs_;
  std::int64_t ptsMs = av_rescale_q(m.packet->pts, m.timeBase, AVRational{1, 1000}) - originMs_;
  if (dtsMs < 0 || dtsMs <= lastDts_[index]) return true;  // before the start, or out of order
  lastDts_[index] = dtsMs;
  AVPacket* p = av_packet_clone(m.packet.get());
  if (!p) return true;
  p->stream_index = st->index;
  p->dts = av_rescale_q(dtsMs, AVRational{1, 1000}, st->time_base);
  p->pts = av_rescale_q(std::max(ptsMs, dtsMs), AVRational{1, 1000}, st->time_base);
  p->duration = av_rescale_q(p->duration, m.timeBase, st->time_base);
  int size = p->size;
  SetDeadline(timings_.stallTimeout);
  int rc = av_interleaved_write_frame(oc, p);
  bool timedOut = deadlineHit_;
  ClearDeadline();
  av_packet_free(&p);
  if (rc < 0) {
    if (timedOut && !Stopping()) stalled_ = true;
    *error = rc;
    return false;
  }
  std::lock_guard lock(mutex_);
  writtenBytes_ += size;
  if (m.video) {
    period_.videoBytes += size;
    ++period_.videoFrames;
  } else {
    period_.audioBytes += size;
  }
  return true;
}

bool PushSession::Flush(AVFormatContext* oc, int* error) {
  SetDeadline(timings_.stallTimeout);
  avio_flush(oc->pb);
  bool timedOut = deadlineHit_;
  ClearDeadline();
  // avio_flush returns nothing; a failure shows only in the context's error field.
  if (oc->pb->error >= 0) return true;
  if (timedOut && !Stopping()) stalled_ = true;
  *error = oc->pb->error;
  return false;
}

int PushSession::WriteLoop(AVFormatContext* oc) {
  bool started = false;
  std::uint64_t seen = 0;
  std::deque<MediaPacket> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Wakes for packets that came since the last look (not for those still waiting for
      // their key frame).
      auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(200));
      const bool tail = finishing_ && TailOpen();
      if (tail) wait = std::min(wait, std::chrono::nanoseconds(tailUntil_ - Now()));
      cv_.wait_for(lock, wait, [this, seen] {
        return aborting_ || (finishing_ && !TailOpen()) || stalled_ || failed_ || arrived_ != seen;
      });
      seen = arrived_;
      if (aborting_) return 0;
      if (stalled_ || failed_) return AVERROR(ETIMEDOUT);
      if (!started) {
        auto key = std::find_if(queue_.begin(), queue_.end(),
                                [](const MediaPacket& q) { return q.video && q.key; });
        if (key == queue_.end()) {
          if (finishing_) return 0;
          continue;
        }
        originMs_ = PacketMs(*key);
        started = true;
        writing_ = true;
      }
      batch.swap(queue_);
      queue_.clear();
      batchBytes_ = queuedBytes_;
      queuedBytes_ = 0;
      if (batch.empty() && finishing_ && !TailOpen()) return 0;
    }
    bool keyWritten = false;
    for (const auto& m : batch) {
      if (m.video && !keyWritten && !published_ && !m.key) continue;  // video before the key
      int err = 0;
      if (!WritePacket(oc, m, &err)) return err;
      if (m.video && m.key) keyWritten = true;
      if (aborting_) return 0;
      if (stalled_ || failed_) return AVERROR(ETIMEDOUT);
    }
    batch.clear();
    int err = 0;
    const bool flushed = Flush(oc, &err);  // one send per batch (not flushed packet by packet)
    {
      // Until the flush the batch counts as waiting: part of it may sit in the muxer's buffer.
      std::lock_guard lock(mutex_);
      batchBytes_ = 0;
    }
    if (!flushed) return err;
    if (!published_ && keyWritten) {
      published_ = true;
      state_ = State::Publishing;
      Log()->info("push {}: publishing", shownUrl_);
      if (events_.publishResult) events_.publishResult(*this, kPublishOk);
    }
  }
}

void PushSession::Close(AVFormatContext* oc, bool clean) {
  if (!oc) return;
  if (clean) {
    SetDeadline(timings_.closeTimeout);  // and never past the end of Finish's time
    av_write_trailer(oc);
  } else {
    // Nothing more goes out: every wait inside is cut short.
    deadline_ = 1;
  }
  if (oc->pb) avio_closep(&oc->pb);
  ClearDeadline();
  avformat_free_context(oc);
  Log()->info("push {}: session closed{}", shownUrl_, clean ? "" : " (broken or aborted)");
}

}  // namespace brvrtc
