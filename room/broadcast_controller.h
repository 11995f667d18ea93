// The broadcast of the live room, apart from any window: the state, one table per kind of
// push (live and test: addresses, labels, pages, platform calls), the platform call thread
// with its deadlines, the re-push and push-check timers, and the reaction to every engine
// event. What the speaker sees is published through IBroadcastView; the engine is reached
// through IBroadcastEngine.
//
// UI thread only (it needs a running Qt event loop for its timers and the calls' follow-ups).
// InChannel and SecondsInChannel are atomics that the room's worker thread reads and counts.
//
// The rule it keeps: the speaker always knows what the audience gets. A label says on air
// only after the engine reported the push published; a lost connection shows as such until
// the push is published again; the platform hears that the meeting goes on only once it does.
//
// While the live push is on air (from its publish to the speaker's pause or leaving, across
// lost connections) the engine also records it locally, unless the speaker turned that off
// ("common.recording"); the recording mark shows only while the engine writes.
#pragma once
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/live_settings.h"
#include "room/broadcast_engine.h"
#include "room/broadcast_view.h"
#include "room/live_state.h"
#include "room/platform_calls.h"
#include "room/recording_file.h"
#include "room/room_timings.h"

class CQuorvelBusiness;

class CBroadcastController {
 public:
  // Tab pages of "tabControlLayout".
  static constexpr int kPageStart = 0, kPageTesting = 1, kPageLive = 2, kPagePaused = 3;

  CBroadcastController(IBroadcastEngine& engine, IBroadcastView& view, const RoomTimings& timings);
  ~CBroadcastController();
  CBroadcastController(const CBroadcastController&) = delete;
  CBroadcastController& operator=(const CBroadcastController&) = delete;

  // A click on one of the broadcast buttons (and "closeBtn"); false for other names.
  bool OnButton(const std::string& name);

  // The operations behind the buttons.
  void StartPush(bool live);
  void StopTest();
  void PauseLive();
  void ContinueLive();
  void QuitLive();
  // Closing the room while nothing was ever pushed: the platform hears that the speaker left.
  void LeaveIdle();
  // The room's window is gone: nothing more is shown, asked or called.
  void Shutdown();
  // The speaker's switch of the local recording: kept, and applied at once while live.
  void SetRecordingOn(bool on);

  // Engine events, as the event handler delivers them to the room.
  void OnJoinSuccess(const std::string& channel, unsigned int uid);
  void OnRejoinSuccess(const std::string& channel, unsigned int uid);
  void OnStreamPublished(const std::string& url, int code);
  void OnStreamUnpublished(const std::string& url);
  void OnConnectionLost();
  void OnLeaveChannel(bool withStats);
  void OnNetworkQuality(int txQuality, int rxQuality);
  void OnLastmileQuality(int quality);
  // `lowered`: the engine holds the bit rate down for a weak uplink.
  void OnLocalVideoStats(int sentBitrateKbps, int sentFrameRate, bool lowered = false);
  void OnVideoDeviceState(const std::string& deviceId, int deviceType, int deviceState);
  void OnRtcStats(double appCpu, double totalCpu);
  void OnWarning(int code, const std::string& text);

  LiveState State() const { return state_; }
  bool PublishReady() const { return publishReady_; }
  // The file being recorded, or "".
  const std::string& RecordingPath() const { return recordingPath_; }
  bool InChannel() const { return inChannel_.load(); }
  std::atomic<int>& SecondsInChannel() { return secondsInChannel_; }
  CPlatformCalls& Calls() { return *calls_; }

  // Network quality words by the engine's quality number.
  static const std::map<int, std::string>& QualityWords();
  // Reconnections of this process (1 at start), shown as "掉线次数N".
  static int DisconnectCount();

 private:
  struct Kind;
  static const Kind& KindOf(bool live);
  const Kind* KindOfState() const;

  bool CameraMissing();
  bool Debounced(std::chrono::steady_clock::time_point& last);
  void StartWithAddress(const Kind& kind);
  void JoinChannel();
  void AttachPush(const Kind& kind);
  void EnterRemoved(const Kind& kind, const std::string& url);
  void ShowReconnecting(const Kind& kind);
  void OnRepushTimer();
  void OnPushCheckTimer();
  void Finish(QuitChoice choice);
  void EndRoom();
  // A platform call of leaving, bounded by the leaving deadline; its failure is logged with
  // `failure` (one "{}" for the error). The last one ends the room once made.
  using LeavingCall = bool (CQuorvelBusiness::*)(const std::string&, std::string&);
  void PostLeavingCall(const char* name, LeavingCall call, const char* failure, bool last);
  void MessageOnce(bool& open, const std::string& text, const std::string& caption, UINT flags);
  void StartRecording();
  void StopRecording();

  IBroadcastEngine& engine_;
  IBroadcastView& view_;
  const RoomTimings timings_;

  LiveState state_ = LiveState::Idle;
  bool publishReady_ = false;    // the channel was joined once
  bool joining_ = false;         // the first join is on its way
  bool starting_ = false;        // waiting for the platform's addresses
  bool lost_ = false;            // connection lost, broadcast not published since
  bool everLive_ = false;        // the live push was published once
  bool liveOnAir_ = false;       // the live push is published and not lost since
  bool platformPaused_ = false;  // the platform was told the meeting pauses
  bool quitting_ = false;
  bool ended_ = false;       // the room was told to close
  bool repushLive_ = false;  // the kind the re-push timer puts up again
  std::string held_[2];      // the address the engine holds, [0] test, [1] live
  // Removals of pushes that were replaced at once: their reports change nothing.
  std::map<std::string, int> replaced_;
  std::string recordingPath_;  // the engine records into it
  // The parts of this room's lecture, from its first recording on.
  std::unique_ptr<CLectureRecording> lecture_;
  // Message boxes that show one at a time.
  bool pushOffBoxOpen_ = false, lostBoxOpen_ = false;

  std::chrono::steady_clock::time_point lastTestClick_, lastPauseClick_, lastContinueClick_;
  QTimer repushTimer_, pushCheckTimer_, quitTimer_;

  std::atomic<bool> inChannel_{false};
  std::atomic<int> secondsInChannel_{0};
  // Last, so that it goes first: no follow-up runs into a half-destroyed controller.
  std::unique_ptr<CPlatformCalls> calls_;
};
