// One RTMP push: its own thread opens the session (FLV over RTMP, libavformat), waits for a
// key frame, then writes what the encoder produces. The publish outcome is reported once,
// when the first key frame went out or when the push failed before that; a connection
// that breaks after that is reported as broken and the session ends.
//
// Every blocking step is bounded through libavformat's interrupt callback: the connect
// (name resolution, TCP, handshake, publish) by the connect time-out, each write and flush
// by the stall time-out (a call that makes no progress for that long means the server
// stopped reading), and everything after Finish() by the close time-out, so that a removed
// push always ends within it.
//
// What reached the server is measured by the socket's acknowledged bytes: each period
// carries them, and CheckProgress tells how long the server has taken nothing while bytes
// wait (the engine declares the connection lost after `lossAfter`, long before the stall
// time-out ends the session).
//
// Publish codes: rtc_errors.h. A server that refuses the publish because it still holds
// the stream name after a broken connection ("already publishing") is asked again with a
// growing pause (0.5 s, 1 s, 2 s, then 4 s) for up to 30 s; any other refusal is final.
//
// Threads: the session's own thread runs the connection; OnPacket comes from the encoder
// threads; Finish, Abort, MarkStalled and Fail from any thread. The events are called on the
// session's// thread. The owner keeps the session alive until its thread was joined. TakePeriod and
// CheckProgress come from the engine's worker alone.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtc/media_packet.h"
#include "platform/rtc/net_probe.h"
#include "platform/rtc/push_url.h"

struct AVFormatContext;
struct AVStream;

namespace brvrtc {

class MediaPipeline;

struct PushPeriod {
  double seconds = 0;
  std::int64_t videoBytes = 0;
  std::int64_t audioBytes = 0;
  std::int64_t videoFrames = 0;
  std::int64_t producedBytes = 0;
  std::int64_t queuedBytes = 0;
  std::int64_t droppedPackets = 0;  // send-queue overflow
  // Bytes the server acknowledged in the period; -1 when the socket is unknown.
  std::int64_t ackedBytes = -1;
  SocketState socket;
};

// What waits to go out and what went, for the uplink's rate control.
struct PushBacklog {
  std::int64_t queuedBytes = 0;   // in the send queue, or taken from it and not yet written
  std::int64_t writtenBytes = 0;  // written to the connection since the start
  SocketState socket;
};

struct PushTimings {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds stallTimeout{10000};
  // The server acknowledged nothing for this long while bytes wait: the audience gets
  // nothing, and the engine reports the connection lost (the session goes on meanwhile).
  std::chrono::milliseconds lossAfter{2000};
  std::chrono::milliseconds closeTimeout{3000};  // from Finish() to the end
  // After Finish() the session still takes the frames encoded within this time, at most
  // kTailFrames of them (and the sound up to them): the picture shown when the push was
  // ended, rendered (up to two capture intervals) and encoded after that moment, still
  // reaches the server.
  std::chrono::milliseconds finishTail{400};
  std::chrono::milliseconds busyRetryWindow{30000};
  // The socket's send buffer (the kernel doubles it): about 3 s at the standard bit rate,
  // so that a server that stops reading soon blocks the writes instead of filling
  // megabytes first. 0: the system's own (growing) buffer.
  int sendBufferBytes = 256 * 1024;
};

class PushSession final : public PacketSink {
 public:
  static constexpr int kTailFrames = 4;
  enum class State { Connecting, Publishing, Broken, Failed, Closed };

  struct Events {
    std::function<void(PushSession&, int code)> publishResult;  // once, unless removed first
    std::function<void(PushSession&, const std::string& why)> broken;
    std::function<void(PushSession&, int code, const std::string& text)> warning;
    std::function<void(PushSession&)> finished;  // last call from the session's thread
  };

  PushSession(std::string url, PushAddress address, std::shared_ptr<MediaPipeline> pipeline,
              Events events, PushTimings timings = {});
  ~PushSession() override;  // aborts and joins

  void Start();
  // Ends cleanly: the rest is written, the server is told, the connection closed.
  void Finish();
  // Ends at once.
  void Abort();
  void Join();
  bool Joinable() const { return thread_.joinable(); }
  // The connection made no progress for too long: treat it as broken.
  void MarkStalled() {
    stalled_ = true;
    cv_.notify_all();
  }
  // Something outside the connection failed (the encoder): end as broken, or as a failed
  // publish when it was not published yet.
  void Fail(const std::string& why);

  const std::string& Url() const { return url_; }
  const PushAddress& Address() const { return address_; }
  State GetState() const { return state_; }
  bool Removing() const { return finishing_ || aborting_; }
  const std::shared_ptr<MediaPipeline>& Pipeline() const { return pipeline_; }

  void OnPacket(const MediaPacket& packet) override;
  PushPeriod TakePeriod();
  // How long the server has acknowledged nothing while bytes wait (zero while it takes
  // them, before the publish, and while the socket is unknown). Marks the session stalled
  // once that reaches the stall time-out.
  std::chrono::milliseconds CheckProgress();
  PushBacklog Backlog();
  // The uplink cannot carry even the lowest rate: the queued pictures up to the next key
  // frame go, and those that come until it; the sound stays.
  void DropToNextKey();

 private:
  static int InterruptCallback(void* opaque);
  bool Interrupted();
  void Run();
  int Connect(AVFormatContext** out);
  int ConnectOnce(AVFormatContext** out, bool* busy);
  int WriteLoop(AVFormatContext* oc);
  bool WritePacket(AVFormatContext* oc, const MediaPacket& m, int* error);
  bool Flush(AVFormatContext* oc, int* error);
  void Close(AVFormatContext* oc, bool clean);
  bool Stopping() const { return finishing_ || aborting_; }
  // A finishing session still takes packets (mutex_ held).
  bool TailOpen() const;
  // Bounds the blocking calls from now on to `d` (and always to the end of Finish's time).
  void SetDeadline(std::chrono::milliseconds d);
  void ClearDeadline() { deadline_ = 0; }
  static std::int64_t Now();

  // Set before the thread starts, then read-only (peers_, published_ and the stream
  // pointers below belong to the session's thread alone).
  std::string url_;
  std::string shownUrl_;  // url_ as logged: its query and password masked
  PushAddress address_;
  std::shared_ptr<MediaPipeline> pipeline_;
  Events events_;
  PushTimings timings_;
  std::vector<sockaddr_storage> peers_;
  bool published_ = false;

  // Atomics, read and written without the lock: the state, the requests from other
  // threads and what the interrupt callback reads.
  std::atomic<State> state_{State::Connecting};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> aborting_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> failed_{false};  // Fail() was called
  std::atomic<bool> connecting_{true};
  std::atomic<bool> deadlineHit_{false};
  std::atomic<std::int64_t> deadline_{0};  // steady ns; 0 none
  std::atomic<std::int64_t> finishBy_{0};  // steady ns: the end of Finish's time; 0 none
  std::atomic<int> fd_{-1};
  std::atomic<ino_t> inode_{0};

  // mutex_ guards the send queue and everything up to periodStart_; cv_ wakes the
  // session's thread (packets, Finish, Abort, a stall).
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MediaPacket> queue_;
  std::int64_t queuedBytes_ = 0;
  std::uint64_t arrived_ = 0;  // packets queued so far
  int soundSinceWake_ = 0;
  bool writing_ = false;  // the first key frame was taken: packets go straight to the queue
  bool resync_ = false;   // the queue overflowed: wait for the next key frame
  std::deque<MediaPacket> resyncSound_;  // sound kept meanwhile, for that key frame
  bool skipToKey_ = false;               // DropToNextKey: pictures wait for a key frame
  std::int64_t writtenBytes_ = 0;
  std::int64_t batchBytes_ = 0;  // taken from the queue by the writer, not yet flushed
  int tailFrames_ = 0;           // frames still taken after Finish
  std::int64_t tailUntil_ = 0;   // steady ns: no packet is taken after it
  std::string failure_;          // what Fail() said
  PushPeriod period_;
  std::chrono::steady_clock::time_point periodStart_;

  // The engine's worker alone.
  std::uint64_t lastAcked_ = 0;
  std::chrono::steady_clock::time_point lastAckChange_;
  std::uint64_t periodAcked_ = 0;  // the socket's acknowledged total at the period's start

  // The session's thread alone.
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  std::int64_t originMs_ = 0;
  std::int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};
  std::thread thread_;
};

}  // namespace brvrtc
