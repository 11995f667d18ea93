// A local recording of the encoded packets: the same H.264 and AAC packets the pushes send,
// written as fragmented MP4 (an empty moov first, then a fragment at every key frame and at
// least every second, each flushed to the file at once and synced every few seconds), so
// that a killed process or a power loss costs at most the last moments and every file
// plays in an ordinary player.
//
// Threads: OnPacket comes from the encoder threads and never blocks: it only queues. The
// recorder's own thread opens the file, writes, and closes it. Start, Finish, Abort, Join
// and Stats from any other thread. The events are called on the recorder's thread, except
// `dropped` and `keyFrame` after a drop, which come from the encoder thread that overflowed
// the queue (the writer may be stuck in a write then).
//
// A queue that grows past its bounds (the disk is slower than the stream) is dropped and
// the recording goes on from the next key frame; that is reported once per drop, at most
// once every `dropReportEvery`. A write that fails (the disk is full, the file too large)
// ends the recording: the file is cut back to its last whole fragment and kept. Either way
// the pushes are untouched.
//
// The recorder owns its file descriptor and its copies of the codec parameters. Writing to
// a file beyond the process's file size limit raises SIGXFSZ, which ends a process by
// default: Start makes the process ignore it (the write then fails as too large).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtc/media_packet.h"

struct AVCodecParameters;
struct AVFormatContext;

namespace brvrtc {

struct RecorderLimits {
  std::int64_t maxQueueBytes = 16 * 1024 * 1024;
  std::int64_t maxQueueMs = 8000;
  std::chrono::milliseconds syncEvery{5000};
  std::chrono::milliseconds dropReportEvery{10000};
};

struct RecorderStats {
  std::int64_t packetsWritten = 0;
  std::int64_t bytesWritten = 0;  // of the file
  std::int64_t packetsDropped = 0;
  int drops = 0;  // times the queue overflowed
};

class Recorder final : public PacketSink {
 public:
  enum class End { None, Finished, Failed };

  struct Events {
    // The queue overflowed: part of the recording is lost, it goes on.
    std::function<void(const std::string& text)> dropped;
    // The file could not be opened or written: the recording ended (what was written stays).
    std::function<void(const std::string& text)> failed;
    // Asks the encoder for a key frame (at the start and after a drop).
    std::function<void()> keyFrame;
  };

  // The parameters are copied; `video` must carry the H.264 parameter sets (extradata).
  Recorder(std::string path, const AVCodecParameters* video, AVRational videoTimeBase,
           const AVCodecParameters* audio, AVRational audioTimeBase, Events events,
           RecorderLimits limits = {});
  ~Recorder() override;  // aborts and joins
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Start();
  // Writes what is queued, closes the file cleanly, then the thread ends. Does not wait.
  void Finish();
  // Ends at once; what was written stays.
  void Abort();
  void Join();
  // The thread has ended (Join then returns at once).
  bool Done() const { return done_; }
  End Ending() const { return end_; }
  const std::string& Path() const { return path_; }
  RecorderStats Stats();

  void OnPacket(const MediaPacket& packet) override;

 private:
  static int WriteCallback(void* opaque, std::uint8_t* data, int size);
  void Run();
  bool Open(AVFormatContext** out, std::string* error);
  bool WriteOne(AVFormatContext* oc, const MediaPacket& m);
  bool FlushFragment(AVFormatContext* oc);
  void Fail(const std::string& text);
  void ReportDrop();

  // Set by the constructor, then read-only.
  std::string path_;
  AVCodecParameters* video_ = nullptr;
  AVCodecParameters* audio_ = nullptr;
  AVRational videoTimeBase_;
  AVRational audioTimeBase_;
  Events events_;
  RecorderLimits limits_;

  std::atomic<bool> finishing_{false};
  std::atomic<bool> aborting_{false};
  std::atomic<bool> stopped_{false};  // nothing more is taken
  std::atomic<bool> done_{false};
  std::atomic<End> end_{End::None};

  // mutex_ guards the queue and the counters; cv_ wakes the thread.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MediaPacket> queue_;
  std::int64_t queuedBytes_ = 0;
  bool keyed_ = false;   // a key frame was queued since the start or the last drop
  bool resync_ = false;  // dropped: waiting for the next key frame
  std::chrono::steady_clock::time_point lastDropReport_;
  bool dropReported_ = false;
  RecorderStats stats_;

  // The recorder's thread alone.
  int fd_ = -1;
  int writeErrno_ = 0;
  std::int64_t fileBytes_ = 0;
  std::int64_t wholeBytes_ = 0;  // the file's size after its last whole fragment
  std::int64_t originMs_ = INT64_MIN;
  std::int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};
  std::chrono::steady_clock::time_point lastSync_;
  std::thread thread_;
};

}  // namespace brvrtc
