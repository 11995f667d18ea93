/*
 * Shows one camera's frames in a window whose menu changes the camera or the picture ratio. A
 * timer on the UI thread drives it: a tick hands the window's size and mode to the capture, then
 * takes over the lost state or the newest prepared frame and asks for a repaint, and OnPaint draws
 * what the tick stored. The parent hears of size, ratio, loss and closing through posted messages.
 * Open needs the window to exist, since the timer is set on its handle, and the object deletes
 * itself with the window's final message.
 */
#include "content/camera_window.h"

#include <QPainter>
#include <algorithm>

#include "base/log.h"
#include "content/camera_geometry.h"
#include "content/camera_list_window.h"
#include "content/camera_source.h"
#include "content/content_messages.h"
#include "platform/ui/dialogs.h"

void TellCameraNotOpened(HWND owner, int listIndex) {
  // A negative index comes from a chooser confirmed with nothing chosen; that is no failure to
  // report.
  if (listIndex < 0) return;
  const std::string text = CameraOpenFailureText(*CameraBackend(), listIndex);
  VLOG()->error("{}", text);
  ui::MessageBox(owner, text, "错误", MB_OK);
}

CCameraWindow::CCameraWindow(bool fillMode, bool ratioMenu)
    : fillMode_(fillMode), ratioMenu_(ratioMenu) {}

CCameraWindow::~CCameraWindow() {
  // The menu's window may already be gone, which menu_ itself cannot tell, so the handle is tested
  // before the pointer is used.
  if (menuHwnd_ && os::IsWindow(menuHwnd_)) menu_->DestroyWindow();
}

void CCameraWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

bool CCameraWindow::Open(int captureIndex) {
  // Choosing the camera already running does not restart it. After Close the index is still kept,
  // but IsOpen is false, so the same camera can be opened again.
  if (captureIndex == captureIndex_ && IsOpen()) return true;
  // The new camera is opened before the one shown is let go: a camera that cannot be
  // opened leaves the picture as it was.
  const bool wasOpen = capture_.IsOpen();
  if (!capture_.Open(CameraBackend(), captureIndex)) {
    // If a camera is still running, captureIndex_ goes on naming it.
    if (!wasOpen) captureIndex_ = -1;
    return false;
  }
  // A new capture numbers its frames from 1 again. A seq_ of 1 left from the old camera would make
  // the first new frame pass for one already taken; 0 is no frame's number.
  seq_ = 0;
  // Zero sizes make the first frame count as a change, so outside fill mode the parent is told
  // even if the new camera has the old one's size.
  lastWidth_ = lastHeight_ = 0;
  lostShown_ = false;
  captureIndex_ = captureIndex;
  // The new capture starts with a 0 x 0 target, for which no picture is made, so it gets the real
  // size now and not only at the first tick.
  UpdateTarget();
  ::SetTimer(GetHWND(), kFrameTimer, kFrameIntervalMs);
  return true;
}

bool CCameraWindow::IsOpen() const { return capture_.IsOpen(); }

void CCameraWindow::Close() {
  lostShown_ = false;
  if (!capture_.IsOpen()) return;
  ::KillTimer(GetHWND(), kFrameTimer);
  capture_.Close();
}

void CCameraWindow::CloseAndNotify() {
  // The capture counts as closed right after Close, so a second call posts nothing and the parent
  // is told once.
  if (!capture_.IsOpen()) return;
  Close();
  ::PostMessage(::GetParent(GetHWND()), WM_SPEAKER_CAMERA_CLOSED, 0, 0);
  ShowWindow(false, false);
}

int CCameraWindow::LayoutWidth() const {
  if (!IsOpen()) return 0;
  cv::Size s = capture_.FrameSize();
  // A 1920 x 1080 frame gives 1920 at 16:9 and 1080 x 4 / 3 = 1440 at 4:3; before the first frame
  // the result is 0.
  return camera::LayoutWidthFor(s.width, s.height, ratio169_);
}

int CCameraWindow::FrameHeight() const {
  if (!IsOpen()) return 0;
  return capture_.FrameSize().height;
}

void CCameraWindow::SetRatio169(bool ratio169) {
  ratio169_ = ratio169;
  UpdateTarget();
  ::PostMessage(::GetParent(GetHWND()), WM_CAMERA_RATIO_CHANGED, 0, 0);
  ::InvalidateRect(GetHWND(), nullptr, FALSE);
}

void CCameraWindow::UpdateTarget() {
  RECT rc;
  ::GetClientRect(GetHWND(), &rc);
  CameraCapture::Target t;
  t.clientWidth = rc.right - rc.left;
  t.clientHeight = rc.bottom - rc.top;
  t.fillMode = fillMode_;
  t.ratio169 = ratio169_;
  capture_.SetTarget(t);
}

void CCameraWindow::OnFrameTimer() {
  // Sent on every tick, so a resized window reaches the capture thread without a size handler
  // here.
  UpdateTarget();
  if (!capture_.IsOpen()) return;
  // The content place follows the camera's size: tell the parent when it is first known
  // or changed (a window without a size gets no pictures until it is placed).
  cv::Size size = capture_.FrameSize();
  if (size.width != lastWidth_ || size.height != lastHeight_) {
    lastWidth_ = size.width;
    lastHeight_ = size.height;
    // In fill mode the picture takes the client area whatever the frame's size, so the parent is
    // not told.
    if (!fillMode_) ::PostMessage(::GetParent(GetHWND()), WM_CAMERA_RATIO_CHANGED, 0, 0);
  }
  if (capture_.Lost()) {
    // The flag limits the message to one per loss. It is cleared when a new picture arrives, not
    // as soon as Lost() turns false, so the notice stays until there is something to draw.
    if (!lostShown_) {
      lostShown_ = true;
      ::PostMessage(::GetParent(GetHWND()), WM_CAMERA_LOST, 0, 0);
      ::InvalidateRect(GetHWND(), nullptr, FALSE);
    }
    return;
  }
  CameraCapture::Frame f;
  if (!capture_.TakeIfNewer(seq_, f)) return;
  lostShown_ = false;  // back
  frame_ = std::move(f);
  // Attached from frame_, because f has been moved from. The capture thread makes a new picture
  // for each frame, so it does not write into these pixels while they are shown.
  image_.Attach(frame_.picture);
  ++framesShown_;
  ::InvalidateRect(GetHWND(), nullptr, FALSE);
}

void CCameraWindow::OnPaint(QPainter& painter, const QRect&) {
  RECT rc;
  ::GetClientRect(GetHWND(), &rc);
  if (lostShown_ && IsOpen()) {
    // The audience sees that the camera is gone, not its last picture.
    QRect all(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    painter.fillRect(all, QColor(0x2b, 0x2f, 0x36));
    painter.setPen(QColor(0xd0, 0xd4, 0xda));
    QFont font = painter.font();
    // The smaller of a twelfth of the width and a sixth of the height, at least 10: 640 x 360
    // gives min(53, 60) = 53, and 100 x 50 gives 8, raised to 10.
    font.setPixelSize(std::max(10, std::min(all.width() / 12, all.height() / 6)));
    painter.setFont(font);
    painter.drawText(all, Qt::AlignCenter, QString::fromUtf8("摄像头已断开"));
    return;
  }
  if (!IsOpen() || image_.Width() == 0) return;
  // Worked out from the present client size and ratio, not from frame_.target, so a picture
  // prepared before a resize is placed by the window as it is now. A client rectangle starts at 0,
  // 0, so right and bottom are its width and height.
  RECT dst = camera::DrawRect(frame_.frameWidth, frame_.frameHeight, rc.right, rc.bottom, fillMode_,
                              ratio169_);
  image_.DrawToHDC(painter, dst);
}

LRESULT CCameraWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_TIMER && wParam == kFrameTimer) {
    OnFrameTimer();
    bHandled = true;
    return 0;
  }
  if (uMsg == WM_MENUCLICK) {
    OnMenuCommand(reinterpret_cast<const ui::MenuCommand*>(wParam));
    bHandled = true;
    return 0;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CCameraWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kMenu)) ShowMenu(msg);
  WindowImplBase::Notify(msg);
}

void CCameraWindow::ShowMenu(ui::TNotifyUI& msg) {
  POINT pt = msg.ptMouse;
  ::ClientToScreen(GetHWND(), &pt);
  if (menuHwnd_ && os::IsWindow(menuHwnd_)) menu_->DestroyWindow();
  // Cleared before the new menu is made: if CreateMenu fails, neither the destructor nor the next
  // call finds the old one.
  menu_ = nullptr;
  menuHwnd_ = nullptr;
  checkInfo_["16_9ScaleMenu"] = ratio169_;
  checkInfo_["4_3ScaleMenu"] = !ratio169_;
  auto* menu = ui::CMenuWnd::CreateMenu(nullptr, "Menu.xml", pt, &m_pm, &checkInfo_);
  if (!menu) return;
  menu_ = menu;
  menuHwnd_ = menu->GetHWND();
  ui::CMenuUI* root = menu->GetMenuUI();
  if (!root) return;
  // The items are built here instead of taken from Menu.xml. Their names are what OnMenuCommand
  // compares, so a name changed in one place only gives an item that does nothing.
  root->RemoveAll();
  auto* replace = new ui::CMenuElementUI;
  replace->SetName("replaceCameraMenu");
  replace->SetText("更换摄像头");
  root->Add(replace);
  if (ratioMenu_) {
    auto* scale = new ui::CMenuElementUI;
    scale->SetName("ScreenScaleMenu");
    scale->SetText("画面比例设置");
    root->Add(scale);
    auto* r43 = new ui::CMenuElementUI;
    r43->SetName("4_3ScaleMenu");
    r43->SetText("4:3");
    r43->SetChecked(!ratio169_);
    scale->Add(r43);
    auto* r169 = new ui::CMenuElementUI;
    r169->SetName("16_9ScaleMenu");
    r169->SetText("16:9");
    r169->SetChecked(ratio169_);
    scale->Add(r169);
  }
  menu->ResizeMenu();
}

void CCameraWindow::OnMenuCommand(const ui::MenuCommand* command) {
  if (!command) return;
  std::string name = command->szName;
  if (name == "replaceCameraMenu") {
    int index = -1;
    // A cancelled chooser skips both calls. When Open fails, the camera shown before keeps running
    // behind the message.
    if (RunCameraChooser(GetHWND(), index) && !Open(index)) TellCameraNotOpened(GetHWND(), index);
  } else if (name == "4_3ScaleMenu") {
    SetRatio169(false);
  } else if (name == "16_9ScaleMenu") {
    SetRatio169(true);
  }
}
