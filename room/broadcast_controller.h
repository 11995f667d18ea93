// The broadcast of the live room, apart from any window: one phase per kind of push (live
// and test, PushPhase in live_state.h), one table per kind (labels, pages, platform calls),
// the platform calls with their deadlines, the re-push and push-check timers, and the
// reaction to every engine event. What the speaker sees is published through
// IBroadcastView; the engine is reached through IBroadcastEngine.
//
// UI thread only (it needs a running Qt event loop for its timers and the calls' follow-ups).
// InChannel and SecondsInChannel are atomics that the room's worker thread reads and counts.
//
// The rule it keeps: the speaker always knows what the audience gets. A label says on air
// only after the engine reported the push published; a lost connection shows as lost (never
// as paused) across every attempt to put the push up again, until it is published; one
// outage counts one drop and tells the platform once. Failures and refusals are told in a
// notice that blocks nothing and goes when the push is published again.
//
// The platform hears of the broadcast's state (on air, paused, stopped) on a lane of its
// own where the latest state wins: a slow platform never holds a newer state behind an
// older one. A refused state call is told once and made again in the background while the
// state holds.
//
// While the live push is on air (from its publish to the speaker's pause or leaving, across
// lost connections) the engine also records it locally, unless the speaker turned that off
// ("common.recording"); the recording mark shows only while the engine writes.
//
// Beside the state shows the lecture's time on air (room/on_air_clock.h): it counts only
// while the live push is published, stands still through an outage or a pause, and is
// hidden while a test is the active push.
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
#include "room/on_air_clock.h"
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

  // The push addresses the room already has (an empty one is asked for at the start).
  void SetAddresses(const StreamAddresses& addresses) { addresses_ = addresses; }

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
  // Whether the microphone is muted, as the room reads it (a click, the desktop, a mute
  // key): while a push is on air a muted microphone is said in the notice, below any
  // failure, until it is unmuted or the push goes off air.
  void SetMicMuted(bool muted);

  // Engine events, as the event handler delivers them to the room (room/engine_events.h
  // unpacks the messages).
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

  LiveState State() const;
  PushPhase Phase(bool live) const { return phase_[live ? 1 : 0]; }
  bool PublishReady() const { return publishReady_; }
  // The file being recorded, or "".
  const std::string& RecordingPath() const { return recordingPath_; }
  bool InChannel() const { return inChannel_.load(); }
  std::atomic<int>& SecondsInChannel() { return secondsInChannel_; }
  CPlatformCalls& Calls() { return *calls_; }

  // Network quality words by the engine's quality number.
  static const std::map<int, std::string>& QualityWords();
  // Outages of this process (1 at start), shown as "掉线次数N".
  static int DisconnectCount();

 private:
  struct Kind;
  static const Kind& KindOf(bool live);
  // The kind last started, or null before any.
  const Kind* Active() const { return active_; }
  PushPhase& PhaseOf(const Kind& kind) { return phase_[Index(kind)]; }
  static int Index(const Kind& kind);
  std::string& HeldOf(const Kind& kind) { return held_[Index(kind)]; }
  const std::string& PublishOf(const Kind& kind) const;
  const std::string& PlayOf(const Kind& kind) const;

  // The entry of each phase: the only places a phase changes.
  void EnterStarting(const Kind& kind);
  void EnterOnAir(const Kind& kind);
  void EnterLost(const Kind& kind);
  void EnterFailed(const Kind& kind, const std::string& notice);
  void EnterPausing(const Kind& kind);
  void EnterPaused(const Kind& kind);
  void EnterLeaving();

  bool CameraMissing();
  bool Debounced(std::chrono::steady_clock::time_point& last);
  void JoinChannel();
  void AttachPush(const Kind& kind);
  // Takes down the push the engine holds for `kind`; its address when a removal report
  // will come, else "".
  std::string TakeDown(const Kind& kind);
  void ShowLost(const Kind& kind);
  // The clock runs while the live push is on air; its time shows while the live kind is
  // the active one, once it went on air.
  void FollowOnAirClock();
  void ShowOnAirTime();
  void OnRepushTimer();
  void OnPushCheckTimer();
  void Finish(QuitChoice choice);
  void EndRoom();
  void Notice(const std::string& text);
  void ClearNotice();

  // The platform's view of the live broadcast: the state it is told, made on the state lane
  // (a newer one replaces what is left of an older one) and made again while it holds.
  enum class PlatformState { None, OnAir, Stopped, Paused };
  void TellPlatform(PlatformState state);
  // `parts`: the calls of the state still to make (broadcast_controller.cpp's Part).
  void PostPlatformParts(unsigned parts, int attempt);

  // A platform call of leaving, bounded by the leaving deadline; a failure is logged with
  // `failure` (one "{}" for the error). The last one ends the room once made.
  using LeavingCall = bool (CQuorvelBusiness::*)(const std::string&, std::string&);
  void PostLeavingCall(const char* name, LeavingCall call, const char* failure, bool last);
  void StartRecording();
  void StopRecording();

  IBroadcastEngine& engine_;
  IBroadcastView& view_;
  const RoomTimings timings_;

  PushPhase phase_[2] = {PushPhase::Idle, PushPhase::Idle};  // [0] test, [1] live
  const Kind* active_ = nullptr;
  LiveState leftIn_ = LiveState::Idle;  // the state when leaving began
  StreamAddresses addresses_;
  bool fetching_ = false;       // the platform is asked for the addresses
  bool publishReady_ = false;   // the channel was joined once
  bool joining_ = false;        // the first join is on its way
  bool everLive_ = false;       // the live push was published once
  bool outageCounted_ = false;  // the outage under way was counted
  bool ended_ = false;          // the room was told to close
  bool askedToLeave_ = false;   // the speaker answered the quit dialog
  std::string held_[2];         // the address the engine holds, [0] test, [1] live
  std::string repushRemoving_;  // a lost push taken down, its removal not reported yet
  bool repushDue_ = false;      // the re-push waits only for that report
  // Removals of pushes that were replaced at once: their reports change nothing.
  std::map<std::string, int> replaced_;
  std::string recordingPath_;  // the engine records into it
  // The parts of this room's lecture, from its first recording on.
  std::unique_ptr<CLectureRecording> lecture_;
  COnAirClock onAir_;           // the lecture's time on air
  std::string onAirShown_;      // the time shown, or ""
  std::string notice_;          // the notice shown, or ""
  bool micMuted_ = false;       // the microphone is muted
  std::string platformNotice_;  // the notice of the platform's last refusal
  std::string hangUpFailure_;   // the hang-up's failure, told once the room is left

  PlatformState platform_ = PlatformState::None;  // the state the platform is told
  bool platformPaused_ = false;                   // the platform was told the meeting pauses
  int platformTurn_ = 0;                          // counts the states told

  std::chrono::steady_clock::time_point lastTestClick_, lastPauseClick_, lastContinueClick_;
  QTimer repushTimer_, pushCheckTimer_, quitTimer_, platformRetryTimer_, onAirTimer_;

  std::atomic<bool> inChannel_{false};
  std::atomic<int> secondsInChannel_{0};
  // Last, so that they go first: no follow-up runs into a half-destroyed controller.
  std::unique_ptr<CPlatformCalls> calls_;
  std::unique_ptr<CPlatformCalls> stateCalls_;
};
