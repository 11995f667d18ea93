// One RTMP push: its own thread opens the session (FLV over RTMP, libavformat), waits for a
// key frame, then writes what the encoder produces. The publish outcome is reported once;
// a connection that breaks after that is reported as broken and the session ends.
//
// Publish codes: rtc_errors.h. A server that refuses the publish (it still holds the
// stream name after a broken connection: "already publishing") is asked again with a
// growing pause (0.5 s, 1 s, 2 s, then 4 s) for up to 30 s.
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
  SocketState socket;
};

struct PushTimings {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds stallTimeout{10000};
  std::chrono::milliseconds closeTimeout{3000};
  std::chrono::milliseconds busyRetryWindow{30000};
};

class PushSession final : public PacketSink {
 public:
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

  const std::string& Url() const { return url_; }
  const PushAddress& Address() const { return address_; }
  State GetState() const { return state_; }
  bool Removing() const { return finishing_ || aborting_; }

  void OnPacket(const MediaPacket& packet) override;
  PushPeriod TakePeriod();
  // Marks the socket stalled when nothing was acknowledged for the stall time-out while
  // bytes wait; called with the period's socket state.
  void CheckAcknowledgements(const SocketState& s);

 private:
  static int InterruptCallback(void* opaque);
  bool Interrupted();
  void Run();
  int Connect(AVFormatContext** out);
  int ConnectOnce(AVFormatContext** out, bool* busy);
  int WriteLoop(AVFormatContext* oc);
  bool WritePacket(AVFormatContext* oc, const MediaPacket& m, int* error);
  void Close(AVFormatContext* oc, bool clean);
  void SetDeadline(std::chrono::milliseconds d);
  void ClearDeadline() { deadline_ = 0; }
  static std::int64_t Now();

  std::string url_;
  PushAddress address_;
  std::shared_ptr<MediaPipeline> pipeline_;
  Events events_;
  PushTimings timings_;
  std::vector<sockaddr_storage> peers_;

  std::atomic<State> state_{State::Connecting};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> aborting_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> connecting_{true};
  std::atomic<bool> deadlineHit_{false};
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<std::int64_t> writeStart_{0};
  std::atomic<int> fd_{-1};
  std::atomic<ino_t> inode_{0};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MediaPacket> queue_;
  std::int64_t queuedBytes_ = 0;
  std::uint64_t arrived_ = 0;  // packets queued so far
  int soundSinceWake_ = 0;
  bool writing_ = false;  // the first key frame was taken: packets go straight to the queue
  bool resync_ = false;   // the queue overflowed: wait for the next key frame
  PushPeriod period_;
  std::chrono::steady_clock::time_point periodStart_;
  std::uint64_t lastAcked_ = 0;
  std::chrono::steady_clock::time_point lastAckChange_;

  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  std::int64_t originMs_ = 0;
  std::int64_t lastDts_[2] = {INT64_MIN, INT64_MIN};
  std::thread thread_;
};

}  // namespace brvrtc
