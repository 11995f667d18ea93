// The live room, the program's one main window: the content area that is broadcast, the
// stream preview and the comment page laid over places of the layout, the status labels,
// the broadcast buttons on the pages of "tabControlLayout", the speaker and microphone
// controls and the settings menu.
//
// The broadcast itself (state, pushes, platform calls, every engine event) is the
// CBroadcastController's: the room forwards the broadcast buttons and the engine's events
// to it and shows what it publishes (IBroadcastView, in room_view.cpp).
//
// UI thread, except HeartbeatLoop, which runs on the room's worker thread and reads only
// the controller's atomics. The worker is told to stop when the native window goes and is
// joined by the destructor. Start-up makes the room with new, runs the message loop until
// the room's window is gone, then deletes it.
//
// The RTC engine's events arrive as posted messages (rtc/rtc_messages.h); their records
// belong to the messages.
//
// While a push is up (testing or live, also while it reconnects) the room keeps the session
// awake; pausing, stopping, leaving and the window's end let it sleep again.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "cef/browser_window.h"
#include "cef/cef_browser_event_handler.h"
#include "content/content_messages.h"
#include "platform/session/awake_inhibitor.h"
#include "platform/ui/ui.h"
#include "preview/preview_window.h"
#include "room/broadcast_controller.h"
#include "room/heartbeat_worker.h"
#include "room/live_state.h"
#include "room/presenter_keys.h"
#include "room/qr_library.h"
#include "room/room_timings.h"
#include "rtc/device_lists.h"

class CLiveWindow;
class CQrTestLiveWindow;
class CDuiAudioCheckWnd;
namespace rtcdev {
class PulseWatch;
}

class CMainFrame : public ui::WindowImplBase, public IBroadcastView {
 public:
  // Window timers.
  static constexpr UINT_PTR TIMER_COMMENT_PAGE = 101;
  static constexpr UINT_PTR TIMER_RESIZE_REPAINT = 102;
  static constexpr UINT_PTR TIMER_MAXIMIZE_REPAINT = 1004;
  // Posted after a sound control was used, and by the sound server's watch when the
  // devices' volume or mute changed: the controls show the devices' state again.
  static constexpr UINT WM_SYNC_SOUND = WM_USER + 0x271;
  // Toolkit timer on the root control.
  static constexpr UINT TIMER_AUDIO_TEST = 1006;
  // Tab pages of "tabControlLayout".
  static constexpr int kPageStart = CBroadcastController::kPageStart;
  static constexpr int kPageTesting = CBroadcastController::kPageTesting;
  static constexpr int kPageLive = CBroadcastController::kPageLive;
  static constexpr int kPagePaused = CBroadcastController::kPagePaused;

  CMainFrame();
  ~CMainFrame() override;

  std::string GetWindowClassName() const override { return "Talmere"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::string GetSkinFile() override { return "XML_MainFrame"; }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void Notify(ui::TNotifyUI& msg) override;
  LRESULT FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  ui::CControlUI* CreateCustomControl(const std::string& className) override;

  // Ends the lecture as 离开直播 in the quit dialog would, without asking (a signal from
  // outside): the push goes first, the leaving calls follow with their deadlines, and the
  // room closes itself.
  void LeaveWithoutAsking();

  // The worker thread's body: returns when `worker` is told to stop.
  void HeartbeatLoop(CHeartbeatWorker& worker);

  // ---- state, for tests ----
  CBroadcastController* Broadcast() const { return controller_.get(); }
  LiveState GetLiveState() const { return controller_ ? controller_->State() : LiveState::Idle; }
  bool IsPublishReady() const { return controller_ && controller_->PublishReady(); }
  bool InChannel() const { return controller_ && controller_->InChannel(); }
  int SecondsInChannel() const { return controller_ ? controller_->SecondsInChannel().load() : 0; }
  CLiveWindow* GetContentArea() const { return liveWindow_; }
  CPreviewWindow* GetPreview() const { return preview_; }
  CBrowserWindow* GetCommentBrowser() const { return commentBrowser_; }
  const RECT& ContentRect() const { return contentRect_; }
  int SavedSpeakerVolume() const { return savedSpeakerVolume_; }
  // The audio test window, made at its first opening; null before.
  CDuiAudioCheckWnd* AudioTestWindow() const { return audioCheckWnd_; }
  const CQrLibrary& QrLibrary() const { return qrLibrary_; }
  // The QR code bitmap "qr_preview.bmp" (base/file_locations.h), which the QR dialog shows.
  static std::string QrCodeFilePath();
  // The disconnect counter of the process (1 at start).
  static int DisconnectCount() { return CBroadcastController::DisconnectCount(); }
  // Timings of the whole process; tests shorten them before the room is made.
  static void SetTimings(const RoomTimings& timings);
  static const RoomTimings& Timings();
  // Network quality words by the engine's quality number.
  static const std::map<int, std::string>& QualityWords() {
    return CBroadcastController::QualityWords();
  }

  // ---- IBroadcastView (room_view.cpp) ----
  void ShowLiveStatus(const std::string& text, DWORD colour) override;
  void ShowOnAirTime(const std::string& text) override;
  void ShowPage(int page) override;
  void ShowLivingMark(bool on) override;
  void ShowNetwork(const std::string& text, DWORD colour) override;
  void ShowConnection(const std::string& text, DWORD colour) override;
  void ShowVideoStats(const std::string& text, DWORD colour) override;
  void ShowRecording(const std::string& text, DWORD colour) override;
  void PreviewPlay(const std::string& url) override;
  void PreviewStop() override;
  void PreviewStatus(const std::string& text) override;
  void Message(const std::string& text, const std::string& caption, UINT flags) override;
  void ShowNotice(const std::string& text) override;
  void TellAfterLeaving(const std::string& text) override;
  StartChoice AskStart() override;
  QuitChoice AskQuit(bool beforeLive) override;
  void ShowTestQrCode(const std::string& playUrl) override;
  bool SpeakerCameraOn() override;
  std::string SpeakerCameraId() override;
  void CloseSpeakerCamera() override;
  void HideRoom() override;
  void CloseRoom() override;

 private:
  // main_frame.cpp
  void FindControls();
  void CreateChildWindows();
  void PrepareEngine();
  void PlaceContentArea();
  void OpenAudioTestWindow();
  void OpenDeviceSettings();
  void OpenLiveInfo();
  // `fromKeyboard`: the first item is chosen, for the arrows, Enter and Escape.
  void OpenSettingsMenu(bool fromKeyboard = false);
  // Keys of the room's own before the stage's: the settings button opens its menu.
  bool OnRoomKey(int qtKey);
  void OnMenuCommand(const std::string& item);
  void ChooseBackground();
  void OpenRecordingsFolder();
  void OnTimer(UINT_PTR id, bool& bHandled);
  bool OnWindowButton(const std::string& name);
  bool OnSoundButton(const std::string& name);
  // While testing or live the speaker confirms closing the content; true to close.
  bool ConfirmCloseContent();
  // Before the first start of the live broadcast with the microphone muted.
  void WarnIfMicMuted(const std::string& button);
  // Shows the devices' volumes and the microphone's mute as they are now; a slider held by
  // the mouse is left alone (it is set when let go).
  void SyncSoundControls();
  void RepaintAll();
  // Keeps the session awake exactly while the broadcast state has a push up.
  void KeepAwakeWhileOnAir();

  void LoadCommentPage(const std::string& url);
  // Hands an engine event to the controller; false for other messages.
  bool OnEngineEvent(UINT uMsg, WPARAM wParam, LPARAM lParam);

  // room_view.cpp
  // Writes the QR code of `url`; shows and logs a failure. True when it was written.
  bool WriteQrCode(const std::string& url);
  void OpenQrDialog();

  CQrLibrary qrLibrary_;
  ui::CControlUI* liveLayout_ = nullptr;
  ui::CControlUI* previewLayout_ = nullptr;
  ui::CControlUI* commentLayout_ = nullptr;
  ui::CTabLayoutUI* tabControlLayout_ = nullptr;
  CLiveWindow* liveWindow_ = nullptr;
  RECT contentRect_;
  // The preview and the comment window delete themselves when their native windows go:
  // reached only while their handles are valid.
  CPreviewWindow* preview_ = nullptr;
  HWND previewHwnd_ = nullptr;
  CefRefPtr<CCefBrowserEventHandler> browserHandler_;
  CBrowserWindow* commentBrowser_ = nullptr;
  HWND commentHwnd_ = nullptr;
  CQrTestLiveWindow* qrDialog_ = nullptr;
  CDuiAudioCheckWnd* audioCheckWnd_ = nullptr;
  HWND qrDialogHwnd_ = nullptr;

  ui::CButtonUI* liveStartBtn_ = nullptr;
  ui::CButtonUI* liveTestBtn_ = nullptr;
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::COptionUI* maxRestoreOption_ = nullptr;
  ui::CButtonUI* minBtn_ = nullptr;
  ui::CButtonUI* settingBtn_ = nullptr;
  ui::CLabelUI* versionLabel_ = nullptr;
  ui::CLabelUI* roomLabel_ = nullptr;
  ui::CLabelUI* liveStatusLabel_ = nullptr;
  ui::CLabelUI* onAirTimeLabel_ = nullptr;
  ui::CLabelUI* netStatusLabel_ = nullptr;
  ui::CLabelUI* liveTitleLabel_ = nullptr;
  ui::CLabelUI* localVideoStatsLabel_ = nullptr;
  ui::CLabelUI* noticeLabel_ = nullptr;
  ui::CLabelUI* recordingLabel_ = nullptr;
  ui::CControlUI* livingGif_ = nullptr;
  ui::CLabelUI* userOnlineStatusLabel_ = nullptr;
  ui::CButtonUI* stopTestBtn_ = nullptr;
  ui::CButtonUI* qrCodeBtn_ = nullptr;
  ui::CButtonUI* pauseLiveBtn_ = nullptr;
  ui::CButtonUI* stopLiveBtn_ = nullptr;
  ui::CButtonUI* liveTestBtnEx_ = nullptr;
  ui::CButtonUI* continueLiveBtn_ = nullptr;
  ui::CButtonUI* stopLiveBtnEx_ = nullptr;
  ui::CButtonUI* documentBtn_ = nullptr;
  ui::COptionUI* loudspekerOption_ = nullptr;
  ui::COptionUI* micOption_ = nullptr;
  ui::CSliderUI* loudspeakSlider_ = nullptr;
  ui::CSliderUI* micSlider_ = nullptr;

  int savedSpeakerVolume_ = 100;
  ui::CMenuWnd* settingsMenu_ = nullptr;
  ui::MenuCheckInfo menuCheckInfo_;
  CAgoraSpeakerManager speakers_;
  // The recording device in use, which the microphone controls show and set.
  CAgoraMicManager mics_;
  // Changes made outside the program (the desktop's sound settings) post WM_SYNC_SOUND.
  std::unique_ptr<rtcdev::PulseWatch> soundWatch_;
  bool audioTestShown_ = false;  // at the last resize-timer tick
  bool micMuteWarned_ = false;
  std::chrono::steady_clock::time_point lastResize_;

  CHeartbeatWorker worker_;
  CHolderBroadcastEngine engine_{nullptr};
  std::unique_ptr<session::AwakeInhibitor> awake_;  // made in InitWindow
  bool roomHidden_ = false;                         // leaving: nothing is on air for us
  std::unique_ptr<CPresenterKeys> presenterKeys_;
  // Made in InitWindow; last, so that it goes first, with its timers and its calls.
  std::unique_ptr<CBroadcastController> controller_;
};
