// The engine behind CreateRtcEngine. Tests may make engines of their own.
//
// Threads: the operations come from the program's threads (the UI thread as a rule);
// events go out on the engine's event thread, one after another; the worker thread runs
// the statistics, the probes and the supervision of pushes; each push has its own thread
// and the encoder two (media_pipeline.h). The window capture lives on the UI thread.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtc/engine_parameters.h"
#include "platform/rtc/engine_threads.h"
#include "platform/rtc/local_recording.h"
#include "platform/rtc/media_pipeline.h"
#include "platform/rtc/push_session.h"
#include "platform/rtc/recorder.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/system_stats.h"
#include "platform/rtc/uplink_rate.h"

namespace brvrtc {

class FrameSlot;
struct CaptureHolder;

struct EngineTimings {
  std::chrono::milliseconds statsPeriod{2000};
  std::chrono::milliseconds probeFirst{250};  // first probe after a loss
  std::chrono::milliseconds probeMax{500};    // probes never further apart
  int probeTimeoutMs = 1000;
  std::chrono::milliseconds lastmilePeriod{2000};
  // How often the pushes' acknowledgements are looked at for a server that takes nothing.
  std::chrono::milliseconds progressPeriod{500};
  std::chrono::milliseconds uplinkPeriod{250};  // the uplink's rate control looks this often
  PushTimings push;
  // Where the byte totals of the call statistics start at each join (tests stand for a
  // long call with it; the totals wrap at 32 bits as the statistics carry them).
  std::uint64_t byteCountStart = 0;
};

class RtcEngine final : public agora::rtc::IRtcEngine, public agora::rtc::IEngineServices {
 public:
  explicit RtcEngine(EngineTimings timings = {});
  ~RtcEngine() override;

  int initialize(const agora::rtc::RtcEngineContext& context) override;
  const char* getVersion(int* build) override;
  int setChannelProfile(int profile) override;
  int setClientRole(int role) override;
  int joinChannel(const char* token, const char* channelId, const char* info,
                  agora::rtc::uid_t uid) override;
  int leaveChannel() override;
  int startPreview() override;
  int stopPreview() override;
  int enableVideo() override;
  int disableVideo() override;
  int setVideoProfile(int profile, bool swapWidthAndHeight) override;
  int startScreenCaptureByWindowId(
      agora::rtc::view_t windowId, const agora::rtc::Rectangle& regionRect,
      const agora::rtc::ScreenCaptureParameters& captureParams) override;
  int stopScreenCapture() override;
  int enableLastmileTest() override;
  int disableLastmileTest() override;
  int setLiveTranscoding(const agora::rtc::LiveTranscoding& transcoding) override;
  int addPublishStreamUrl(const char* url, bool transcodingEnabled) override;
  int removePublishStreamUrl(const char* url) override;
  int queryInterface(int iid, void** inter) override;

  agora::rtc::IRtcEngineEventHandler* eventHandler() override { return handler_.load(); }
  agora::rtc::VolumeIndication volumeIndication() override { return params_.VolumeIndication(); }

  // For tests and the benchmark.
  // Waits until no push thread runs and every event was delivered.
  bool WaitIdle(std::chrono::milliseconds timeout);
  bool Encoding() const;
  PipelineStats EncoderStats() const;
  int CaptureRenders() const;
  // The running encoder's next frame of that kind fails.
  void InjectEncoderFailure(bool video);

  // The local recording (local_recording.h; engine_recording.cpp).
  int StartRecording(const std::string& path);
  int StopRecording();
  bool Recording() const;

 private:
  struct PushEntry {
    std::shared_ptr<PushSession> session;
    std::string url;
    bool registered = true;  // in the engine's list of pushes
    bool removed = false;    // removePublishStreamUrl was called
    bool silent = false;     // ended by leaveChannel: no event
    bool finished = false;   // its thread has ended
    bool reported = false;   // its end was reported (onStreamUnpublished, when removed)
    bool lost = false;       // its connection was reported lost: its break is that loss
    std::uint64_t lastRx = 0;
  };
  struct Layout {
    agora::rtc::LiveTranscoding t;
    std::vector<agora::rtc::TranscodingUser> users;
  };

  template <class F>
  void Emit(F f);
  void EmitWarning(int code, const std::string& text);
  bool Initialized() const { return initialized_; }
  std::shared_ptr<PushEntry> Find(const std::string& url);  // registered only; locked
  PipelineConfig ConfigFromLayout() const;
  PipelineConfig ConfigFromProfile() const;
  void OnPublishResult(PushSession& s, int code);
  void OnBroken(PushSession& s);
  // Reports the channel's connection lost once and starts probing its servers. Locked.
  void LoseConnection(PushSession& s, const std::string& url);
  void OnFinished(PushSession& s);
  // After a remove or leave: reports the push ended even if its thread is still stuck.
  void Supervise(const std::shared_ptr<PushEntry>& entry);  // locked
  // Takes the session off its encoder; gives back the engine's encoder to stop when that
  // was its last push. Locked.
  std::shared_ptr<MediaPipeline> Detach(PushSession& s);
  void OnEncoderFailed(const std::shared_ptr<MediaPipeline>& pipeline, const std::string& text);
  void StatsTick(std::uint64_t generation);
  // A publishing push whose server took nothing for `lossAfter` loses the connection.
  void ProgressTick(std::uint64_t generation);
  void Probe(std::uint64_t generation, std::chrono::milliseconds delay);
  void LastmileTick(std::uint64_t generation);
  // The uplink's rate control for the running encoder (engine_uplink.cpp).
  void UplinkTick(std::uint64_t generation);
  // The encoder runs below the layout's rate because the uplink carries less.
  bool UplinkLowered() const { return uplink_ && uplink_->Lowered(); }
  agora::rtc::RtcStats CurrentStats();  // locked
  void StopCapture();
  // UI thread only (elsewhere nothing): the captured window's picture goes to the encoder now.
  void CaptureNow();
  // Takes the recording off its encoder and lets it finish; locked. `pipeline`: only the
  // recording on that encoder.
  void EndRecording(const MediaPipeline* pipeline = nullptr);
  void ReapRecordings();
  void AbortRecordings();

  // Set by the constructor, then read-only; the parameter store locks itself.
  EngineTimings timings_;
  ParameterStore params_;

  // Atomics, read without the lock.
  std::atomic<agora::rtc::IRtcEngineEventHandler*> handler_{nullptr};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> videoEnabled_{false};
  std::atomic<bool> preview_{false};

  // mutex_ guards everything from here to closingRecorders_: the channel, the layout and
  // profile, the list of pushes (and the fields of each entry), the encoder pointer, the
  // loss supervision and the statistics totals.
  mutable std::mutex mutex_;
  int channelProfile_ = agora::rtc::kChannelProfileLiveBroadcasting;
  int clientRole_ = agora::rtc::kClientRoleBroadcaster;
  int profileWidth_ = 1280, profileHeight_ = 720, profileFps_ = 15, profileKbps_ = 1130;
  Layout layout_;
  bool shuttingDown_ = false;
  bool inChannel_ = false;
  std::string channel_;
  agora::rtc::uid_t uid_ = 0;
  Clock::time_point joinedAt_;
  std::uint64_t generation_ = 0;
  bool lost_ = false;
  Clock::time_point lostAt_;
  std::set<std::pair<std::string, int>> lostServers_;
  // Servers that took a publish in this channel: one that then does not answer a new push
  // has lost its connection, it did not refuse the address.
  std::set<std::pair<std::string, int>> servedServers_;
  std::vector<std::shared_ptr<PushEntry>> entries_;
  std::shared_ptr<MediaPipeline> pipeline_;
  std::pair<std::string, int> lastServer_;
  bool lastmileOn_ = false;
  std::uint64_t lastmileGeneration_ = 0;
  std::uint64_t txBytes_ = 0;
  std::uint64_t rxBytes_ = 0;
  agora::rtc::RtcStats lastStats_;
  std::shared_ptr<Recorder> recorder_;
  std::weak_ptr<MediaPipeline> recorderPipeline_;
  std::vector<std::shared_ptr<Recorder>> closingRecorders_;

  // The worker thread alone: the processor sampler, and the rate control of the encoder
  // `uplinkPipeline_` fed by the push `uplinkSession_`.
  CpuSampler cpu_;
  std::unique_ptr<UplinkRateController> uplink_;
  std::weak_ptr<MediaPipeline> uplinkPipeline_;
  std::weak_ptr<PushSession> uplinkSession_;
  bool uplinkToldLowered_ = false;

  // The slot locks itself; the capture is made, used and dropped on the UI thread.
  std::shared_ptr<FrameSlot> slot_;
  std::unique_ptr<CaptureHolder> capture_;

  // Declared last: destroyed first, so no task runs on a half-destroyed engine.
  std::unique_ptr<SerialQueue> worker_;
  std::unique_ptr<SerialQueue> events_;
};

// The engine's kIidLocalRecording interface (engine_recording.cpp).
agora::rtc::ILocalRecording* MakeLocalRecording(RtcEngine* engine);

}  // namespace brvrtc
