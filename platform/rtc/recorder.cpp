/*
 * Turns encoder packets into a fragmented MP4 on a thread of its own. OnPacket queues under
 * mutex_; Run swaps the queue out and passes each packet through WriteOne and FlushFragment, so
 * the disk is never touched with the lock held. The muxer's output returns through WriteCallback,
 * which counts the bytes in fileBytes_ and keeps a failing errno in writeErrno_. A failure ends in
 * Fail, which cuts the file back to wholeBytes_.
 */
#include "platform/rtc/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/rtc/engine_log.h"
#include "platform/rtc/engine_threads.h"

namespace brvrtc {
namespace {

constexpr std::int64_t kMaxPreRollMs = 3000;
constexpr int kIoBufferBytes = 64 * 1024;

// Uses dts, which rises in queue order, where pts may not. With a time base of 1/48000, a dts of
// 96000 gives 2000 ms.
std::int64_t PacketMs(const MediaPacket& m) {
  return av_rescale_q(m.packet->dts, m.timeBase, AVRational{1, 1000});
}

std::string WriteErrorText(int err) {
  switch (err) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file is larger than the file system or the process allows";
    default: return std::strerror(err);
  }
}

// Changes the setting for the whole process, but only from the default action: a handler installed
// earlier stays in place.
void IgnoreFileSizeSignal() {
  struct sigaction old {};
  if (sigaction(SIGXFSZ, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

Recorder::Recorder(std::string path, const AVCodecParameters* video, AVRational videoTimeBase,
                   const AVCodecParameters* audio, AVRational audioTimeBase, Events events,
                   RecorderLimits limits)
    : path_(std::move(path)),
      video_(avcodec_parameters_alloc()),
      audio_(avcodec_parameters_alloc()),
      videoTimeBase_(videoTimeBase),
      audioTimeBase_(audioTimeBase),
      events_(std::move(events)),
      limits_(limits) {
  // A failed allocation leaves the member null; Open checks for that and reports it.
  if (video_ && video) avcodec_parameters_copy(video_, video);
  if (audio_ && audio) avcodec_parameters_copy(audio_, audio);
}

// The join must come before the frees, because Open reads both parameter sets on the recorder's
// thread.
Recorder::~Recorder() {
  Abort();
  Join();
  avcodec_parameters_free(&video_);
  avcodec_parameters_free(&audio_);
}

void Recorder::Start() {
  IgnoreFileSizeSignal();
  thread_ = std::thread([this] { Run(); });
}

// From here on OnPacket refuses packets, while Run still writes those already queued.
void Recorder::Finish() {
  finishing_ = true;
  cv_.notify_all();
}

void Recorder::Abort() {
  aborting_ = true;
  stopped_ = true;
  cv_.notify_all();
}

void Recorder::Join() {
  // An event callback on the recorder's own thread may get here; a thread that joins itself would
  // throw.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

RecorderStats Recorder::Stats() {
  std::lock_guard lock(mutex_);
  return stats_;
}

void Recorder::OnPacket(const MediaPacket& m) {
  if (stopped_ || finishing_) return;
  bool askKey = false;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t ms = PacketMs(m);
    if (!keyed_) {
      // Until a key frame: no pictures, and only the sound of the last moments.
      if (m.video && !m.key) return;
      if (m.video) keyed_ = true;
      // Sound waiting for a key frame is bounded by age: when the new packet is at 10000 ms, those
      // before 7000 ms go.
      while (!queue_.empty() && ms - PacketMs(queue_.front()) > kMaxPreRollMs) {
        queuedBytes_ -= queue_.front().packet->size;
        queue_.pop_front();
      }
    }
    queue_.push_back(m);
    queuedBytes_ += m.packet->size;
    const std::int64_t spanMs = ms - PacketMs(queue_.front());
    // The new packet is already queued, so it is counted and dropped with the rest. With
    // maxQueueMs at 8000, a front at 1000 ms and a packet at 9001 ms overflow.
    if (keyed_ && (queuedBytes_ > limits_.maxQueueBytes || spanMs > limits_.maxQueueMs)) {
      stats_.packetsDropped += static_cast<std::int64_t>(queue_.size());
      ++stats_.drops;
      queue_.clear();
      queuedBytes_ = 0;
      keyed_ = false;
      askKey = true;
    }
  }
  // Called after the lock is released, so a callback may use Stats, and ReportDrop can take mutex_
  // itself.
  if (askKey) {
    if (events_.keyFrame) events_.keyFrame();
    ReportDrop();
  }
  // Sound alone does not wake the writer; it goes out with the next picture or after the 200 ms
  // wait in Run.
  if (m.video || askKey) cv_.notify_all();
}

void Recorder::ReportDrop() {
  // Here, not on the writer's thread: that one may be stuck in a write.
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // dropReported_ lets the first drop through whatever the clock reads. Drops held back here are
    // still counted in stats_.
    if (dropReported_ && now - lastDropReport_ < limits_.dropReportEvery) return;
    dropReported_ = true;
    lastDropReport_ = now;
  }
  const std::string text =
      "the disk is too slow: part of the recording was dropped (" + path_ + ")";
  Log()->warn("recording {}", text);
  if (events_.dropped) events_.dropped(text);
}

int Recorder::WriteCallback(void* opaque, std::uint8_t* data, int size) {
  auto* r = static_cast<Recorder*>(opaque);
  int done = 0;
  // write() may take only part of the data. Each part is counted at once, so after an error
  // fileBytes_ still covers the incomplete tail that Fail cuts off.
  while (done < size) {
    ssize_t n = ::write(r->fd_, data + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      r->writeErrno_ = errno;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
    r->fileBytes_ += n;
  }
  return size;
}

bool Recorder::Open(AVFormatContext** out, std::string* error) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = "cannot create " + path_ + ": " + std::strerror(errno);
    return false;
  }
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr) < 0 || !oc) {
    *error = "no MP4 muxer";
    return false;
  }
  *out = oc;
  // The context was handed to the caller above, so Run frees it even when a step from here on
  // fails.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  oc->pb = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                       &Recorder::WriteCallback, nullptr)
                  : nullptr;
  if (!oc->pb) {
    av_free(buffer);
    *error = "out of memory";
    return false;
  }
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVStream* v = avformat_new_stream(oc, nullptr);
  AVStream* a = avformat_new_stream(oc, nullptr);
  if (!v || !a || !video_ || !audio_ || avcodec_parameters_copy(v->codecpar, video_) < 0 ||
      avcodec_parameters_copy(a->codecpar, audio_) < 0) {
    *error = "cannot set up the streams";
    return false;
  }
  // Zero lets the MP4 muxer choose its own tag; one copied from elsewhere might be refused.
  v->codecpar->codec_tag = 0;
  a->codecpar->codec_tag = 0;
  v->time_base = videoTimeBase_;
  a->time_base = audioTimeBase_;
  AVDictionary* opts = nullptr;
  // A fragment at every key frame and at least every second; the index goes first.
  av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&opts, "frag_duration", "1000000", 0);
  int rc = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  // This flush puts the index written by the header into wholeBytes_, so a later cut never removes
  // it.
  if (rc < 0 || !FlushFragment(oc)) {
    *error = "cannot write " + path_ + ": " +
             (writeErrno_ ? WriteErrorText(writeErrno_) : "the muxer refused the streams");
    return false;
  }
  return true;
}

bool Recorder::WriteOne(AVFormatContext* oc, const MediaPacket& m) {
  // The first key frame sets time zero for both tracks, and packets ahead of it are passed over.
  // The origin stays after a drop, so the lost stretch remains a gap in the timeline.
  if (originMs_ == INT64_MIN) {
    if (!m.video || !m.key) return true;
    originMs_ = PacketMs(m);
  }
  const int index = m.video ? 0 : 1;
  // With an origin of 5000 ms and a time base of 1/48000 the offset is 240000, so a dts of 241024
  // becomes 1024.
  const std::int64_t offset = av_rescale_q(originMs_, AVRational{1, 1000}, m.timeBase);
  const std::int64_t dts = m.packet->dts - offset;
  if (dts < 0 || dts <= lastDts_[index]) return true;  // before the start, or out of order
  // The timestamps are changed on a clone, since the queued packet may be shared with other sinks;
  // the clone refers to the same data.
  AVPacket* p = av_packet_clone(m.packet.get());
  if (!p) return true;
  lastDts_[index] = dts;
  p->dts = dts;
  // The muxer rejects a pts below its dts.
  p->pts = std::max(p->pts - offset, dts);
  p->stream_index = index;
  // A picture lasts one tick of the encoder's time base (one frame): the last one of a
  // fragment needs it.
  if (m.video && p->duration <= 0) p->duration = av_rescale_q(1, videoTimeBase_, m.timeBase);
  // The header call may have replaced the stream's time base, so it is read from the stream here.
  av_packet_rescale_ts(p, m.timeBase, oc->streams[index]->time_base);
  int rc = av_interleaved_write_frame(oc, p);
  av_packet_free(&p);
  if (rc < 0) return false;
  std::lock_guard lock(mutex_);
  ++stats_.packetsWritten;
  return true;
}

bool Recorder::FlushFragment(AVFormatContext* oc) {
  avio_flush(oc->pb);
  if (oc->pb->error < 0 || writeErrno_ != 0) return false;
  // Whatever the muxer handed over is whole: fragments are written in one piece.
  wholeBytes_ = fileBytes_;
  {
    std::lock_guard lock(mutex_);
    stats_.bytesWritten = fileBytes_;
  }
  auto now = std::chrono::steady_clock::now();
  if (now - lastSync_ >= limits_.syncEvery) {
    lastSync_ = now;
    // EINVAL and EROFS mean that this kind of file cannot be synced, which does not count as a
    // failed write.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      writeErrno_ = errno;
      return false;
    }
  }
  return true;
}

void Recorder::Fail(const std::string& text) {
  stopped_ = true;
  end_ = End::Failed;
  // With 930000 bytes written and 900000 whole, the last 30000 are cut off.
  if (fd_ >= 0 && wholeBytes_ < fileBytes_ && ::ftruncate(fd_, wholeBytes_) == 0)
    fileBytes_ = wholeBytes_;
  Log()->error("recording {}: {}", path_, text);
  if (events_.failed) events_.failed(text);
}

void Recorder::Run() {
  NameThread("brv-rtc-record");
  lastSync_ = std::chrono::steady_clock::now();
  AVFormatContext* oc = nullptr;
  std::string error;
  bool ok = Open(&oc, &error);
  if (!ok) {
    Fail(error);
  } else {
    Log()->info("recording {}: started", path_);
    if (events_.keyFrame) events_.keyFrame();
  }
  std::deque<MediaPacket> batch;
  while (ok) {
    {
      std::unique_lock lock(mutex_);
      // The time-out also covers a notify from Finish or Abort, sent without the lock, that falls
      // between the check and the wait.
      cv_.wait_for(lock, std::chrono::milliseconds(200),
                   [this] { return aborting_ || finishing_ || (keyed_ && !queue_.empty()); });
      if (aborting_) break;
      // While waiting for a key frame the sound stays queued for it.
      if (keyed_) {
        // batch is empty here, cleared at the end of each pass, so the swap empties queue_ and
        // holds the lock only briefly.
        batch.swap(queue_);
        queuedBytes_ = 0;
      }
      // Finish ends the loop only once a pass finds nothing left to write.
      if (batch.empty() && finishing_) break;
    }
    for (const auto& m : batch) {
      if (aborting_) break;
      if (!WriteOne(oc, m) || !FlushFragment(oc)) {
        ok = false;
        break;
      }
    }
    batch.clear();
  }
  if (ok && !aborting_ && oc) {
    // The last fragment and the fragment index.
    if (av_write_trailer(oc) < 0 || !FlushFragment(oc)) ok = false;
    if (ok && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      writeErrno_ = errno;
      ok = false;
    }
  }
  // A failed Open has already reported through Fail; the check keeps the event from firing twice.
  if (!ok && end_ != End::Failed)
    Fail("cannot write " + path_ + ": " +
         (writeErrno_ ? WriteErrorText(writeErrno_) : std::string("the muxer failed")));
  if (end_ != End::Failed) end_ = End::Finished;
  stopped_ = true;
  if (oc) {
    if (oc->pb) {
      // The buffer is freed through the context because libavformat may have replaced the one Open
      // allocated, and avio_context_free leaves it alone.
      av_freep(&oc->pb->buffer);
      avio_context_free(&oc->pb);
    }
    avformat_free_context(oc);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  {
    std::lock_guard lock(mutex_);
    stats_.bytesWritten = fileBytes_;
    queue_.clear();
  }
  Log()->info("recording {}: {} ({} bytes)", path_, end_ == End::Failed ? "stopped" : "closed",
              fileBytes_);
  // Set last, so whoever sees Done() finds the ending and the counters final.
  done_ = true;
}

}  // namespace brvrtc
