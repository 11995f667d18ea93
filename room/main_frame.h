// The live room, the program's one main window: the content area that is broadcast, the
// stream preview and the comment page laid over places of the layout, the status labels,
// the broadcast buttons on the pages of "tabControlLayout", the speaker and microphone
// controls and the settings menu.
//
// UI thread, except HeartbeatLoop, which runs on the room's worker thread and shares only
// inChannel_ and secondsInChannel_ (atomics) with it. The worker is told to stop when the
// native window goes and is joined by the destructor. Start-up makes the room with new,
// runs the message loop until the room's window is gone, then deletes it.
//
// The RTC engine's events arrive as posted messages (rtc/rtc_messages.h); their records
// belong to the messages. Broadcast control lives in broadcast_control.cpp, the status
// labels in status_display.cpp.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "cef/browser_window.h"
#include "cef/cef_browser_event_handler.h"
#include "content/content_messages.h"
#include "platform/ui/ui.h"
#include "preview/preview_window.h"
#include "room/heartbeat_worker.h"
#include "room/live_state.h"
#include "room/platform_calls.h"
#include "room/qr_library.h"
#include "room/room_timings.h"
#include "rtc/device_lists.h"

class CLiveWindow;
class CQrTestLiveWindow;
class CDuiAudioCheckWnd;

class CMainFrame : public ui::WindowImplBase {
 public:
  // Window timers.
  static constexpr UINT_PTR TIMER_COMMENT_PAGE = 101;
  static constexpr UINT_PTR TIMER_RESIZE_REPAINT = 102;
  static constexpr UINT_PTR TIMER_REPUSH = 103;
  static constexpr UINT_PTR TIMER_PUSH_CHECK = 104;
  static constexpr UINT_PTR TIMER_MAXIMIZE_REPAINT = 1004;
  // Toolkit timer on the root control.
  static constexpr UINT TIMER_AUDIO_TEST = 1006;
  // Posted by the push check when the platform says the push is off.
  static constexpr UINT WM_PUSHFLOW_OFF = WM_USER + 0x270;
  // Tab pages of "tabControlLayout".
  static constexpr int kPageStart = 0, kPageTesting = 1, kPageLive = 2, kPagePaused = 3;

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

  // ---- broadcast control ----
  // Starts the live (true) or test (false) push; false when no address could be had.
  bool StartPush(bool live);
  void StopTest();
  void PauseLive();
  void ContinueLive();
  void QuitLive();
  void ShowTestQrCode();
  // The worker thread's body: returns when `worker` is told to stop.
  void HeartbeatLoop(CHeartbeatWorker& worker);

  // ---- state, for tests ----
  LiveState GetLiveState() const { return liveState_; }
  bool IsPublishReady() const { return publishReady_; }
  bool InChannel() const { return inChannel_.load(); }
  int SecondsInChannel() const { return secondsInChannel_.load(); }
  CLiveWindow* GetContentArea() const { return liveWindow_; }
  CPreviewWindow* GetPreview() const { return preview_; }
  CBrowserWindow* GetCommentBrowser() const { return commentBrowser_; }
  const RECT& ContentRect() const { return contentRect_; }
  int SavedSpeakerVolume() const { return savedSpeakerVolume_; }
  // The audio test window, made at its first opening; null before.
  CDuiAudioCheckWnd* AudioTestWindow() const { return audioCheckWnd_; }
  const CQrLibrary& QrLibrary() const { return qrLibrary_; }
  // The QR code bitmap "skin/qr_preview.bmp" beside the executable.
  static std::string QrCodeFilePath();
  // The disconnect counter of the process (1 at start).
  static int DisconnectCount();
  // Timings of the whole process; tests shorten them before the room is made.
  static void SetTimings(const RoomTimings& timings);
  static const RoomTimings& Timings();

 private:
  // main_frame.cpp
  void FindControls();
  void CreateChildWindows();
  void PrepareEngine();
  void PlaceContentArea();
  void OpenAudioTestWindow();
  void OpenDeviceSettings();
  void OpenLiveInfo();
  void OpenSettingsMenu();
  void OnMenuCommand(const std::string& item);
  void ChooseBackground();
  void OnTimer(UINT_PTR id, bool& bHandled);
  bool OnWindowButton(const std::string& name);
  bool OnSoundButton(const std::string& name);
  void RepaintAll();

  // The preview and the comment page.
  void PreviewPlay(const std::string& url);
  void PreviewStop();
  void PreviewStatus(const std::string& text);
  void LoadCommentPage(const std::string& url);

  // broadcast_control.cpp
  bool OnBroadcastButton(const std::string& name, bool cameraRequired);
  bool CameraMissing(bool cameraRequired);
  bool Debounced(std::chrono::steady_clock::time_point& last);
  void StartFromConfirmation();
  void LeaveRoom();
  // Writes the QR code of `url`; shows and logs a failure. True when it was written.
  bool WriteQrCode(const std::string& url);
  void OpenQrDialog();
  void OnJoinSuccess(WPARAM wParam);
  void OnRejoinSuccess(WPARAM wParam);
  void OnStreamPublished(WPARAM wParam, LPARAM lParam);
  void OnStreamUnpublished(WPARAM wParam);
  void OnRepushTimer();
  void OnPushCheckTimer();
  void OnPushflowOff();
  void SelectPage(int page);
  void SetLiveStatus(const std::string& text, DWORD color);

  // status_display.cpp
  void OnJoinLabel();
  void OnRejoinLabel();
  void OnLeaveChannel(WPARAM wParam);
  void OnLastmileQuality(WPARAM wParam);
  void OnLocalVideoStats(WPARAM wParam);
  void OnConnectionLost();
  void OnVideoDeviceState(WPARAM wParam);
  void OnNetworkQuality(WPARAM wParam);
  void OnRtcStats(WPARAM wParam);
  void OnRtcWarning(WPARAM wParam);

 public:
  // Network quality words by the engine's quality number.
  static const std::map<int, std::string>& QualityWords();

 private:
  // Shared with the worker thread.
  std::atomic<bool> inChannel_{false};
  std::atomic<int> secondsInChannel_{0};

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
  ui::CLabelUI* netStatusLabel_ = nullptr;
  ui::CLabelUI* liveTitleLabel_ = nullptr;
  ui::CLabelUI* localVideoStatsLabel_ = nullptr;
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
  LiveState liveState_ = LiveState::Idle;
  CAgoraSpeakerManager speakers_;
  bool publishReady_ = false;
  std::chrono::steady_clock::time_point lastResize_, lastTestClick_, lastPauseClick_,
      lastContinueClick_;

  CHeartbeatWorker worker_;
  // Last, so it goes first: the calls still queued are made before the rest goes.
  CPlatformCalls platformCalls_;
};
