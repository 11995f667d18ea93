/*
 * Runs the live room's window: it binds the skin's controls, creates the child windows and leaves
 * the broadcast decisions to controller_. A click is offered to the controller first, then to the
 * window buttons, then to the sound buttons. Posted messages and timers pass through
 * OnCustomMessage, which hands what it does not know to the controller as an engine event. Sound
 * controls are set from the devices in SyncSoundControls, mostly by way of a posted WM_SYNC_SOUND.
 * A worker thread sends the statistics; OnDestroy tells it to stop and the destructor joins it, so
 * controller_ must outlive that join.
 */
#include "room/main_frame.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "base/file_locations.h"
#include "base/live_settings.h"
#include "base/log.h"
#include "build_config.h"
#include "content/live_window.h"
#include "dialogs/audio_camera_setting_window.h"
#include "dialogs/audio_check_window.h"
#include "dialogs/live_info_window.h"
#include "platform/http/url_escape.h"
#include "platform/os/process.h"
#include "platform/rtc/devices/pulse_watch.h"
#include "room/engine_events.h"
#include "room/recording_file.h"
#include "rtc/agora_controler.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"

namespace {

// Shared by the whole process and read without a lock. A change made while a room is open reaches
// the checks in OnTimer, but neither the timers already set nor the copy the worker took when it
// started.
RoomTimings g_timings;
// Ticks of the maximise repaint timer, for the whole process.
int g_maximizeRepaints = 0;

// Sizes at creation only: PlaceContentArea later fits the stage and the other child windows to
// their places in the layout.
constexpr int kLiveWindowWidth = 848, kLiveWindowHeight = 480;
constexpr int kPreviewWidth = 256, kPreviewHeight = 148;
constexpr int kBrowserWidth = 800, kBrowserHeight = 600;
constexpr DWORD kMenuAlignment = 12;  // from the point: grows right and down
// The first %s takes the server, the second the meeting's uuid, already escaped for use in a URL.
constexpr const char* kCommentPage = "http://%s/videoMeeting/web/dist/#/liveComment/%s";

// The pattern must take exactly two strings. A result longer than 1023 characters is cut there,
// still terminated.
std::string Format(const char* pattern, const std::string& a, const std::string& b) {
  char text[1024];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
  return text;
}

void Invalidate(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

}  // namespace

void CMainFrame::SetTimings(const RoomTimings& timings) { g_timings = timings; }
const RoomTimings& CMainFrame::Timings() { return g_timings; }

std::string CMainFrame::QrCodeFilePath() { return locations::QrPictureFile(); }

CMainFrame::CMainFrame() {
  // Counts the opening as a resize, so the resize timer has a valid time to measure from before
  // the first OnSize.
  lastResize_ = std::chrono::steady_clock::now();
  browserHandler_ = new CCefBrowserEventHandler;
}

CMainFrame::~CMainFrame() {
  // This comes first because the worker's body uses this object and controller_, and members are
  // destroyed only after the destructor's body has run.
  worker_.Join();
  delete settingsMenu_;
}

// ---- opening -------------------------------------------------------------------

void CMainFrame::FindControls() {
  // The names must match those in the skin. The methods here test a control's pointer before using
  // it, so new uses should do the same.
  liveStartBtn_ = FindControl<ui::CButtonUI>("liveStartBtn");
  liveTestBtn_ = FindControl<ui::CButtonUI>("liveTestBtn");
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  maxRestoreOption_ = FindControl<ui::COptionUI>("maxRestoreOption");
  minBtn_ = FindControl<ui::CButtonUI>("minBtn");
  settingBtn_ = FindControl<ui::CButtonUI>("settingBtn");
  liveLayout_ = FindControl("liveLayout");
  previewLayout_ = FindControl("previewLayout");
  commentLayout_ = FindControl("commentLayout");
  tabControlLayout_ = FindControl<ui::CTabLayoutUI>("tabControlLayout");
  versionLabel_ = FindControl<ui::CLabelUI>("versionLabel");
  roomLabel_ = FindControl<ui::CLabelUI>("roomLabel");
  liveStatusLabel_ = FindControl<ui::CLabelUI>("liveStatusLabel");
  onAirTimeLabel_ = FindControl<ui::CLabelUI>("onAirTimeLabel");
  netStatusLabel_ = FindControl<ui::CLabelUI>("netStatusLabel");
  liveTitleLabel_ = FindControl<ui::CLabelUI>("liveTitleLabel");
  localVideoStatsLabel_ = FindControl<ui::CLabelUI>("localVideoStatsLabel");
  noticeLabel_ = FindControl<ui::CLabelUI>("noticeLabel");
  recordingLabel_ = FindControl<ui::CLabelUI>("recordingLabel");
  livingGif_ = FindControl("livingGif");
  userOnlineStatusLabel_ = FindControl<ui::CLabelUI>("userOnlineStatusLabel");
  stopTestBtn_ = FindControl<ui::CButtonUI>("stopTestBtn");
  qrCodeBtn_ = FindControl<ui::CButtonUI>("qrCodeBtn");
  pauseLiveBtn_ = FindControl<ui::CButtonUI>("pauseLiveBtn");
  stopLiveBtn_ = FindControl<ui::CButtonUI>("stopLiveBtn");
  liveTestBtnEx_ = FindControl<ui::CButtonUI>("liveTestBtnEx");
  continueLiveBtn_ = FindControl<ui::CButtonUI>("continueLiveBtn");
  stopLiveBtnEx_ = FindControl<ui::CButtonUI>("stopLiveBtnEx");
  documentBtn_ = FindControl<ui::CButtonUI>("documentBtn");
  loudspekerOption_ = FindControl<ui::COptionUI>("loudspekerOption");
  micOption_ = FindControl<ui::COptionUI>("micOption");
  loudspeakSlider_ = FindControl<ui::CSliderUI>("loudspeakSlider");
  micSlider_ = FindControl<ui::CSliderUI>("micSlider");
}

void CMainFrame::InitWindow() {
  FindControls();

  // A failed load is only logged: the room opens without the library.
  if (!qrLibrary_.Load(os::ExecutableDir()))
    VLOG()->warn("二维码库加载失败:{}", qrLibrary_.Error());

  if (versionLabel_) versionLabel_->SetText(build_config::kVersion);

  const LiveSettings settings = LiveSettings::Load();
  if (roomLabel_) roomLabel_->SetText("房间号:" + settings.meeting.id);

  CreateChildWindows();

  LiveInfo info;
  info.liveTheme = settings.meeting.name;
  info.doctorName = settings.meeting.doctor;
  info.doctorTitle = settings.meeting.academicTitle;
  if (liveWindow_) liveWindow_->SetLiveInfo(info);
  if (liveTitleLabel_) liveTitleLabel_->SetText("直播主题:" + info.liveTheme);

  // The order matters. The engine is prepared and given its stage before the controller receives
  // it. PrepareEngine already syncs the sound controls, but controller_ is still null then, so the
  // microphone's mute state is passed on again once the controller exists.
  PrepareEngine();
  if (liveWindow_) engine_.SetStage(liveWindow_->GetHWND());
  controller_ = std::make_unique<CBroadcastController>(engine_, *this, g_timings);
  controller_->SetMicMuted(mics_.IsOpen() && mics_.IsMuted());
  awake_ = std::make_unique<session::AwakeInhibitor>(
      "brivane", "直播中", [](const std::string& line) { VLOG()->info("防休眠: {}", line); });

  // The room opens without waiting for the platform: these answers are only logged.
  const std::string liveCode = settings.liveCode;
  // The live code is captured by value, since the call may run after this function's settings are
  // gone. The same holds for the next call.
  controller_->Calls().Post("getPushflowInfo", [liveCode](CQuorvelBusiness& business) {
    std::string error;
    if (!business.LiveCodeGetPushflowInfo(liveCode, error)) VLOG()->error("查询直播流媒体信息失败");
  });
  controller_->Calls().Post("joinMeeting", [liveCode](CQuorvelBusiness& business) {
    std::string error;
    if (!business.LiveCodeJoinMeeting(liveCode, error)) VLOG()->error("加入会议失败,{}", error);
  });

  // Started only after controller_ is set: the loop reads that pointer on its own thread without a
  // lock, and it relies on the pointer not changing while the thread runs.
  worker_.Start([this](CHeartbeatWorker& worker) { HeartbeatLoop(worker); });

  // Two receivers for the keys: the stage, if there is one, and the room itself, which uses keys
  // only to open the settings menu.
  presenterKeys_ = std::make_unique<CPresenterKeys>(
      GetNativeWidget(),
      [this](StageKey key) { return liveWindow_ && liveWindow_->OnStageKey(key); },
      [this](int key) { return OnRoomKey(key); });

  SetTimer(GetHWND(), TIMER_COMMENT_PAGE, g_timings.commentPageMs);
  SetTimer(GetHWND(), TIMER_RESIZE_REPAINT, g_timings.resizeRepaintMs);
  // This timer belongs to the root control, so its tick arrives as a notification in Notify. The
  // two timers above belong to the window and arrive as WM_TIMER in OnTimer.
  if (m_pm.GetRoot()) m_pm.SetTimer(m_pm.GetRoot(), TIMER_AUDIO_TEST, g_timings.audioTestMs);
}

void CMainFrame::CreateChildWindows() {
  preview_ = new CPreviewWindow();
  previewHwnd_ = preview_->Create(GetHWND(), "PreviewWindow", UI_CHILD_STYLE, 0, 0, 0,
                                  kPreviewWidth, kPreviewHeight);
  commentBrowser_ = new CBrowserWindow(browserHandler_, 1);
  commentHwnd_ = commentBrowser_->Create(GetHWND(), "CommentBrowserWindow", UI_CHILD_STYLE, 0, 0, 0,
                                         kBrowserWidth, kBrowserHeight);
  // Hidden until the comment page timer loads the page and shows the window.
  ShowWindow(commentHwnd_, SW_HIDE);
}

// A step that fails is only logged, so the room also opens without a usable speaker or microphone.
void CMainFrame::PrepareEngine() {
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance(nullptr);
  if (!holder->PrepareForLiveRoom(GetHWND())) VLOG()->warn("直播间引擎设置未全部成功");
  if (!speakers_.Open(CAgoraEngineHolder::Engine())) VLOG()->info("打开音量控制设备失败");
  if (loudspeakSlider_) loudspeakSlider_->SetValue(speakers_.Volume());
  if (!mics_.Open(CAgoraEngineHolder::Engine())) VLOG()->info("打开麦克风控制设备失败");
  SyncSoundControls();
  // Its first report (once the server is reached) and every change outside sync again.
  soundWatch_ =
      std::make_unique<rtcdev::PulseWatch>([hwnd = GetHWND()](const rtcdev::PulseWatch::Report&) {
        ::PostMessage(hwnd, WM_SYNC_SOUND, 0, 0);
      });
  // The watch's callback holds just the window handle and posts a message, so the controls are
  // touched in the window's own message handling and not inside the callback. If the watch does
  // not start, the controls still sync after the room's own changes and while the audio test is
  // shown.
  if (!soundWatch_->Start()) VLOG()->warn("无法监视声音设备的变化");
}

// The object made here has two roles: it is a child window of the room with its own handle, and it
// is the control returned for the layout. liveWindow_ keeps it for the room's later use; other
// class names give null.
ui::CControlUI* CMainFrame::CreateCustomControl(const std::string& className) {
  if (!ui::EqualsNoCase(className, "LiveWindow")) return nullptr;
  auto* area = new CLiveWindow();
  area->Create(GetHWND(), "LiveWindow", UI_CHILD_STYLE, 0, 0, 0, kLiveWindowWidth,
               kLiveWindowHeight);
  liveWindow_ = area;
  return static_cast<ui::CControlUI*>(area);
}

// ---- the comment page and the audio test -----------------------------------------

void CMainFrame::LoadCommentPage(const std::string& url) {
  if (os::IsWindow(commentHwnd_)) commentBrowser_->CreateBrowser(url);
}

void CMainFrame::OpenAudioTestWindow() {
  // Made once, refreshed and shown at every opening; it lives as long as the room.
  if (!audioCheckWnd_) {
    // The room owns this window: OnDestroy destroys and deletes it.
    audioCheckWnd_ = new CDuiAudioCheckWnd();
    audioCheckWnd_->Create(GetHWND(), "audio_check", 0x100, WS_EX_WINDOWEDGE, 0, 0, 450, 420);
    audioCheckWnd_->CenterWindow();
  }
  audioCheckWnd_->RefreshDevices();
  audioCheckWnd_->Show(true);
}

void CMainFrame::OpenDeviceSettings() {
  auto* dialog = new CAudioCameraSettingWindow();  // deletes itself when it is gone
  // The dialog deletes itself only once its window goes. If no window was created that never
  // happens, so it is deleted here.
  if (!dialog->Create(GetHWND(), "AudioCameraSettingWindow", UI_DIALOG_STYLE, 0, 0, 0, 360, 200)) {
    delete dialog;
    return;
  }
  dialog->CenterWindow();
  dialog->ShowModal();
  SyncSoundControls();  // the microphone may have changed
}

void CMainFrame::OpenLiveInfo() {
  // Without a stage the dialog shows an empty record.
  const LiveInfo info = liveWindow_ ? liveWindow_->GetLiveInfo() : LiveInfo{};
  auto* dialog = new CLiveInfoWindow();  // deletes itself when it is gone
  if (!dialog->Create(GetHWND(), "LiveInfoWindow", UI_DIALOG_STYLE, 0, 0, 0, 460, 500)) {
    delete dialog;
    return;
  }
  dialog->CenterWindow();
  dialog->SetLiveInfo(info);
  dialog->ShowModal();
}

// ---- notifications ---------------------------------------------------------------

void CMainFrame::OnClick(ui::TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (liveWindow_) liveWindow_->ReleaseEditFocus();
  const std::string& name = msg.pSender->GetName();
  // Asked before the controller sees the click, so the speaker reads the warning before the
  // broadcast starts.
  WarnIfMicMuted(name);
  // A button the controller takes goes no further. The click may have changed the state without
  // any window message, so the sleep inhibitor is updated at once.
  if (controller_ && controller_->OnButton(name)) {
    KeepAwakeWhileOnAir();
    return;
  }
  if (OnWindowButton(name) || OnSoundButton(name)) return;
  WindowImplBase::OnClick(msg);
}

void CMainFrame::Notify(ui::TNotifyUI& msg) {
  // A moved speaker slider sets the device and becomes the volume that unmuting returns to. The
  // option shows muted exactly when the value is 0.
  if (msg.IsType(ui::notify::kValueChanged) && msg.pSender && msg.pSender == loudspeakSlider_) {
    savedSpeakerVolume_ = loudspeakSlider_->GetValue();
    speakers_.SetVolume(savedSpeakerVolume_);
    if (loudspekerOption_) loudspekerOption_->Selected(savedSpeakerVolume_ == 0, false);
  } else if (msg.IsType(ui::notify::kValueChanged) && msg.pSender && msg.pSender == micSlider_) {
    if (!mics_.SetVolume(micSlider_->GetValue())) VLOG()->info("设置麦克风音量失败");
    // Reads the device back, so the slider ends up showing the volume the microphone really has,
    // also when setting it failed.
    PostMessage(WM_SYNC_SOUND);
  } else if (msg.IsType(ui::notify::kTimer) && msg.pSender == m_pm.GetRoot() &&
             msg.wParam == TIMER_AUDIO_TEST) {
    // Makes the timer fire once. The window is opened from a posted message, after this
    // notification has been dealt with.
    m_pm.KillTimer(m_pm.GetRoot(), TIMER_AUDIO_TEST);
    PostMessage(WM_OPEN_AUDIO_TEST);
  }
  // The base class gets the notification in either case, also when it was used above.
  WindowImplBase::Notify(msg);
}

bool CMainFrame::OnWindowButton(const std::string& name) {
  if (name == "minBtn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "maxRestoreOption") {
    // Sent as a system command so that it passes through OnSysCommand, which starts the repaint
    // timer for both directions.
    SendMessage(WM_SYSCOMMAND, IsZoomed(GetHWND()) ? SC_RESTORE : SC_MAXIMIZE, 0);
    if (liveWindow_) liveWindow_->RefreshContent();
  } else if (name == "documentBtn") {
    if (liveWindow_ && ConfirmCloseContent()) liveWindow_->CloseContent();
  } else if (name == "settingBtn") {
    OpenSettingsMenu();
  } else {
    return false;
  }
  return true;
}

bool CMainFrame::ConfirmCloseContent() {
  // On air the audience would see the content chooser: the speaker says so first.
  const LiveState state = controller_ ? controller_->State() : LiveState::Idle;
  // A lost or failed push leaves the state at Testing or Live, so the question is still asked
  // while the push is being put up again.
  if (state != LiveState::Testing && state != LiveState::Live) return true;
  return ui::MessageBox(GetHWND(),
                        "观众正在观看当前内容，关闭后将看到内容选择画面。确定关闭内容吗？", "提示",
                        MB_OKCANCEL) == IDOK;
}

void CMainFrame::WarnIfMicMuted(const std::string& button) {
  // Once per room: a broadcast that starts with the microphone muted has no voice.
  if (micMuteWarned_ || (button != "liveStartBtn" && button != "continueLiveBtn")) return;
  // A microphone that could not be opened does not count as muted. Returning here leaves the flag
  // unset, so a later start with a muted microphone still warns.
  if (!mics_.IsOpen() || !mics_.IsMuted()) return;
  micMuteWarned_ = true;
  ui::MessageBox(GetHWND(), "麦克风已静音，观众将听不到您的声音。", "提示", MB_OK);
}

bool CMainFrame::OnSoundButton(const std::string& name) {
  if (name == "loudspekerOption" && loudspekerOption_) {
    // The option has not toggled yet, so selected means muted until now and this click unmutes.
    // With the slider at 60, the first click saves 60 and sets slider and speaker to 0; the next
    // finds the option selected and brings 60 back. Setting the slider sends no notification, so
    // the 0 does not overwrite the saved 60.
    if (loudspekerOption_->IsSelected()) {
      if (loudspeakSlider_) loudspeakSlider_->SetValue(savedSpeakerVolume_);
      speakers_.SetVolume(savedSpeakerVolume_);
    } else {
      if (loudspeakSlider_) {
        savedSpeakerVolume_ = loudspeakSlider_->GetValue();
        loudspeakSlider_->SetValue(0);
      }
      speakers_.SetVolume(0);
    }
  } else if (name == "micOption" && micOption_) {
    // As with the speaker, the state is the one before the toggle: selected means this click takes
    // the mute off.
    if (micOption_->IsSelected()) {
      CAgoraControler::Instance()->SetMicMute(false);
      VLOG()->info("取消麦克风禁音");
    } else {
      CAgoraControler::Instance()->SetMicMute(true);
      VLOG()->info("设置麦克风禁音");
    }
    // The option toggles itself after this; it then shows what the device really did.
    PostMessage(WM_SYNC_SOUND);
  } else {
    return false;
  }
  return true;
}

// Shows what the devices report. A slider being dragged is left alone, since setting it would pull
// it from under the speaker's hand. The controller is told of the mute here too, so one made
// outside the room reaches it.
void CMainFrame::SyncSoundControls() {
  // Setting a slider sends no "valuechanged": nothing read here is written back.
  if (micSlider_ && mics_.IsOpen() && !micSlider_->IsDragging())
    micSlider_->SetValue(mics_.Volume());
  if (micOption_) micOption_->Selected(mics_.IsMuted(), false);
  if (controller_) controller_->SetMicMuted(mics_.IsOpen() && mics_.IsMuted());
  // The speaker shows muted as a slider at 0 (its volume to come back stays saved); a
  // volume raised outside shows it unmuted again.
  if (loudspeakSlider_ && speakers_.IsOpen() && !loudspeakSlider_->IsDragging()) {
    loudspeakSlider_->SetValue(speakers_.Volume());
    if (loudspekerOption_) loudspekerOption_->Selected(loudspeakSlider_->GetValue() == 0, false);
  }
}

// ---- settings menu ---------------------------------------------------------------

bool CMainFrame::OnRoomKey(int qtKey) {
  const bool opens = qtKey == Qt::Key_Down || qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter ||
                     qtKey == Qt::Key_Space;
  // The key counts only while the settings button has the focus; false tells the caller that the
  // room did not use it.
  if (!opens || !settingBtn_ || !settingBtn_->IsFocused()) return false;
  OpenSettingsMenu(true);
  return true;
}

void CMainFrame::OpenSettingsMenu(bool fromKeyboard) {
  if (!settingBtn_) return;
  // The check marks are copied into a member before the old menu is deleted, because the new menu
  // is given the member's address and needs it to stay valid.
  menuCheckInfo_ =
      ui::CMenuWnd::GetMenuCheckInfo() ? *ui::CMenuWnd::GetMenuCheckInfo() : ui::MenuCheckInfo{};
  delete settingsMenu_;
  settingsMenu_ = nullptr;
  const RECT& rc = settingBtn_->GetPos();
  // The menu hangs from the button's lower left corner. A button at left 10, top 5, right 40,
  // bottom 35 gives the point (10, 35), which is then turned into screen coordinates.
  POINT corner{rc.left, rc.bottom};
  ClientToScreen(GetHWND(), &corner);
  // Read from the settings at each opening, because the copied marks may be older than the last
  // change.
  menuCheckInfo_["menuRecording"] = LiveSettings::Load().recording;
  settingsMenu_ = new ui::CMenuWnd();
  settingsMenu_->Init(nullptr, "Menu.xml", corner, &m_pm, &menuCheckInfo_, kMenuAlignment);
  if (fromKeyboard) settingsMenu_->ChooseFirst();
}

void CMainFrame::OnMenuCommand(const std::string& item) {
  if (ui::EqualsNoCase(item, "menuAudioCamera")) {
    OpenDeviceSettings();
  } else if (ui::EqualsNoCase(item, "menuLiveInfo")) {
    OpenLiveInfo();
  } else if (ui::EqualsNoCase(item, "menuAudioTest")) {
    OpenAudioTestWindow();
  } else if (ui::EqualsNoCase(item, "menuLiveBackground")) {
    ChooseBackground();
  } else if (ui::EqualsNoCase(item, "menuRecordingFolder")) {
    OpenRecordingsFolder();
  } else if (ui::EqualsNoCase(item, "menuRecording")) {
    // The new value is the opposite of the saved setting, not of the mark the menu showed.
    if (controller_) controller_->SetRecordingOn(!LiveSettings::Load().recording);
  }
}

void CMainFrame::OpenRecordingsFolder() {
  const std::string folder = RecordingsFolder();
  std::error_code ec;
  // The folder may not exist before the first recording; one that exists is no error. With the
  // error code passed in, a failure does not throw.
  std::filesystem::create_directories(folder, ec);
  // One argument, no shell: the folder's name is never interpreted.
  if (os::StartProcess("xdg-open", {folder}) < 0) {
    VLOG()->error("无法打开录像文件夹:{}", folder);
    ui::MessageBox(GetHWND(), "无法打开录像文件夹：" + folder, "提示", MB_OK);
  }
}

void CMainFrame::ChooseBackground() {
  const std::string path = ui::OpenFileDialog(GetHWND(), "更换背景图片", "PNG文件 (*.png)");
  // An empty path means no file was chosen. The picture is only set on the stage's background
  // control; the choice is not saved here.
  if (path.empty() || !liveWindow_) return;
  if (ui::CControlUI* background = liveWindow_->FindControl("bgLayout"))
    background->SetAttribute("bkimage", path);
}

// ---- layout and repaint ------------------------------------------------------------

LRESULT CMainFrame::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The base class goes first so that the layout has its new positions; PlaceContentArea reads
  // them to place the child windows.
  LRESULT result = WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
  PlaceContentArea();
  lastResize_ = std::chrono::steady_clock::now();
  return result;
}

void CMainFrame::PlaceContentArea() {
  if (!liveWindow_ || !os::IsWindow(liveWindow_->GetHWND()) || !liveLayout_) return;
  const RECT& place = liveLayout_->GetPos();
  const int x = place.left, y = place.top;
  const int w = place.right - place.left, h = place.bottom - place.top;
  // An area without width or height leaves all child windows where they were.
  if (w <= 0 || h <= 0) return;
  RECT rc;
  // Fits the largest 16:9 rectangle into the area and centres it. An area of 800 by 600 has a
  // ratio of 1.33, so the full width is kept: the height becomes 450, with 75 free above and
  // below.
  if (static_cast<double>(w) / h <= 1.7777777777777777) {
    const int h2 = static_cast<int>(static_cast<long long>(w) * 9 / 16);
    rc = RECT{x, y + (h - h2) / 2, x + w, y + (h - h2) / 2 + h2};
  } else {
    // A wider area keeps its full height. For 1000 by 450 the width becomes 800, with 100 free on
    // each side.
    const int w2 = static_cast<int>(static_cast<long long>(h) * 16 / 9);
    rc = RECT{x + (w - w2) / 2, y, x + (w - w2) / 2 + w2, y + h};
  }
  MoveWindow(liveWindow_->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  contentRect_ = rc;
  liveWindow_->MarkRepaintPending();
  // The preview and the comment page fill their placeholders whole, without a fixed ratio. One
  // whose window or placeholder is missing is skipped.
  auto follow = [](HWND child, ui::CControlUI* placeholder) {
    if (!os::IsWindow(child) || !placeholder) return;
    const RECT& p = placeholder->GetPos();
    MoveWindow(child, p.left, p.top, p.right - p.left, p.bottom - p.top, TRUE);
  };
  follow(previewHwnd_, previewLayout_);
  follow(commentHwnd_, commentLayout_);
  Invalidate(GetHWND());
}

void CMainFrame::RepaintAll() {
  Invalidate(GetHWND());
  if (liveWindow_) liveWindow_->RefreshContent();
}

LRESULT CMainFrame::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The window system's close (Alt+F4, the task bar, a log-out) is the room's close button:
  // it asks first while anything was pushed.
  if ((wParam & 0xFFF0) == SC_CLOSE && controller_) {
    // Marked as handled so that the base class does not close the window itself: the speaker may
    // still choose to stay. Before there is a controller the command goes to the base class as
    // usual.
    bHandled = true;
    if (liveWindow_) liveWindow_->ReleaseEditFocus();
    controller_->OnButton("closeBtn");
    return 0;
  }
  if (wParam == SC_MAXIMIZE || wParam == SC_RESTORE)
    SetTimer(GetHWND(), TIMER_MAXIMIZE_REPAINT, g_timings.maximizeRepaintMs);
  return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

void CMainFrame::OnTimer(UINT_PTR id, bool& bHandled) {
  switch (id) {
    case TIMER_COMMENT_PAGE:
      // Until the browser's host window exists each tick tries again. The tick that finds it loads
      // the page and ends the timer, so the page is loaded once.
      if (os::IsWindow(commentHwnd_)) {
        const LiveSettings settings = LiveSettings::Load();
        LoadCommentPage(
            Format(kCommentPage, settings.server, http::EscapeComponent(settings.meeting.uuid)));
        commentBrowser_->ShowWindow(true, false);  // the focus stays where the speaker has it
        KillTimer(GetHWND(), TIMER_COMMENT_PAGE);
        bHandled = true;
      }
      break;
    case TIMER_RESIZE_REPAINT: {
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - lastResize_)
                             .count();
      // Repaints once the size has settled. With an interval of 500 ms and ticks 300, 800 and 1300
      // ms after the last resize, only the one at 800 lies between 500 and 1000. During a drag
      // each OnSize renews lastResize_, so the ticks pass without a repaint.
      if (since >= g_timings.resizeRepaintMs && since <= 2 * g_timings.resizeRepaintMs)
        RepaintAll();
      // While the audio test is open its changes show here too, and once more when it goes.
      const bool shown = audioCheckWnd_ && IsWindowVisible(audioCheckWnd_->GetHWND());
      if (shown || audioTestShown_) SyncSoundControls();
      audioTestShown_ = shown;
      break;
    }
    case TIMER_MAXIMIZE_REPAINT:
      if (g_maximizeRepaints == 1) {
        g_maximizeRepaints = 0;
        KillTimer(GetHWND(), TIMER_MAXIMIZE_REPAINT);
      }
      if (liveWindow_ && os::IsWindow(liveWindow_->GetHWND())) {
        RepaintAll();
        ++g_maximizeRepaints;
      }
      break;
    default: break;
  }
}

// ---- messages ----------------------------------------------------------------------

void CMainFrame::KeepAwakeWhileOnAir() {
  if (!awake_) return;
  const LiveState state = controller_ ? controller_->State() : LiveState::Idle;
  // A push that is lost and being put up again still has the state Testing or Live, so the machine
  // stays awake through an outage. A hidden room lets it sleep whatever the state.
  awake_->Set(!roomHidden_ && (state == LiveState::Testing || state == LiveState::Live));
}

LRESULT CMainFrame::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Every message (engine events, timers, follow-ups) may have moved the broadcast state.
  struct AfterMessage {
    // The destructor runs when the handler returns, after the switch, and so sees the state the
    // message led to.
    CMainFrame* room;
    ~AfterMessage() { room->KeepAwakeWhileOnAir(); }
  } after{this};
  // Messages are left open to further handling, except the timer tick that loads the comment page.
  bHandled = false;
  switch (uMsg) {
    case WM_TIMER: OnTimer(wParam, bHandled); break;
    case WM_MENUCLICK:
      if (auto* command = reinterpret_cast<const ui::MenuCommand*>(wParam))
        OnMenuCommand(command->szName);
      break;
    case WM_CONTENT_STATE:
      // The close button for the content shows only for the value 1.
      if (documentBtn_) documentBtn_->SetVisible(wParam == 1);
      break;
    case WM_OPEN_SPEAKER_CAMERA:
      if (liveWindow_) liveWindow_->OpenSpeakerCamera(static_cast<int>(wParam));
      break;
    case WM_LIVE_INFO_CHANGED:
      // The record belongs to the message.
      if (auto* info = reinterpret_cast<const LiveInfo*>(wParam); info && liveWindow_)
        liveWindow_->SetLiveInfo(*info);
      break;
    case WM_OPEN_AUDIO_TEST: OpenAudioTestWindow(); break;
    case WM_SYNC_SOUND: SyncSoundControls(); break;
    default: OnEngineEvent(uMsg, wParam, lParam); break;
  }
  return 0;
}

bool CMainFrame::OnEngineEvent(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // PrepareEngine hands this window to the engine before the controller is made, so the pointer is
  // tested here; an event without a controller is dropped.
  return controller_ && DeliverEngineEvent(*controller_, uMsg, wParam, lParam);
}

LRESULT CMainFrame::FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The title area does not maximise on a double click.
  if (uMsg == WM_NCLBUTTONDBLCLK) {
    bHandled = true;
    return 0;
  }
  return WindowImplBase::FilterMessage(uMsg, wParam, lParam, bHandled);
}

// ---- closing ---------------------------------------------------------------------

void CMainFrame::LeaveWithoutAsking() {
  // With no controller there is no broadcast to take down, so the room closes directly.
  if (controller_)
    controller_->LeaveIdle();
  else
    CloseRoom();
}

LRESULT CMainFrame::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  presenterKeys_.reset();  // it reaches the stage, which goes with the window
  // Ended early so that no more sync messages are posted to a window that is going.
  soundWatch_.reset();
  // The worker ends its round; the destructor joins it.
  worker_.Stop();
  if (controller_) controller_->Shutdown();
  // Set before the inhibitor is updated: the state may still say Live, and the hidden flag is what
  // releases it then.
  roomHidden_ = true;
  KeepAwakeWhileOnAir();
  if (audioCheckWnd_) {
    audioCheckWnd_->DestroyWindow();
    delete audioCheckWnd_;
    // Cleared because the resize timer's case and OpenAudioTestWindow test this pointer.
    audioCheckWnd_ = nullptr;
  }
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// ---- worker thread -----------------------------------------------------------------

void CMainFrame::HeartbeatLoop(CHeartbeatWorker& worker) {
  // A copy taken once, so the interval stays the same for as long as the thread runs.
  const RoomTimings timings = Timings();
  // Both remainders below divide by this value, so zero or less is replaced by 30.
  const int every = timings.statisticsEvery > 0 ? timings.statisticsEvery : 30;
  long long counter = 0;
  while (!worker.Stopping()) {
    ++counter;
    // Waiting comes before the work: the first request goes out after a full interval at the
    // earliest, and a stop during the wait ends the loop without another request.
    if (!worker.WaitFor(timings.heartbeatMs)) break;
    CQuorvelBusiness business;
    // Counts rounds, whether or not the channel is joined. With 30 and a heartbeat of 1000 ms the
    // query goes out about every 30 seconds. The settings are loaded afresh each time, so a
    // changed code or sid is picked up.
    if (counter % every == 0) {
      const LiveSettings settings = LiveSettings::Load();
      business.QueryMeetingData(settings.liveCode, settings.sid);
    }
    if (controller_ && controller_->InChannel()) {
      // Adds one per round spent in the channel, through the reference the controller returns, so
      // it matches seconds only with a heartbeat of 1000 ms. It is separate from counter: with 30,
      // reports go out at 30, 60 and so on in the channel.
      const int seconds = ++controller_->SecondsInChannel();
      if (seconds % every == 0) {
        const LiveSettings settings = LiveSettings::Load();
        business.CollectDpiGrade(settings.liveCode, settings.sid, seconds, 0, 0, 0);
      }
    }
  }
}

void CMainFrame::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // The window is gone by now, so the message loop is told to end, and the program with it.
  PostQuitMessage(0);
}
