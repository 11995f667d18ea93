/*
 * Shows a shared rectangle of the screen in a child window, with pictures from either the grabber
 * or the portal cast. The timer drives Tick, which works out how large the picture is drawn and
 * passes that size to the source in use; kMsgPicture then triggers a repaint with the latest
 * picture. Once the screen proves unreadable, OnPortalPicture creates portal_, which takes the
 * grabber's place until Stop drops it. Start has to come first, since Tick, OnPortalPicture and
 * OnPaint give up early while running_ is false.
 */
#include "content/desktop_window.h"

#include <QPainter>

#include "base/log.h"
#include "content/content_messages.h"
#include "platform/ui/win_api.h"

namespace {

constexpr UINT kMsgPicture = WM_USER + 364;
constexpr UINT kMsgPortalEnded = WM_USER + 365;

ui::CMenuElementUI* MenuItem(const char* name, const char* text) {
  auto* item = new ui::CMenuElementUI;
  item->SetName(name);
  item->SetText(text);
  return item;
}

}  // namespace

CDesktopWindow::CDesktopWindow() = default;

CDesktopWindow::~CDesktopWindow() = default;

// The base class goes first: after the delete no member may be touched.
void CDesktopWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

// Stopping first drops the old picture and cast and clears endTold_, so the new share can report
// its own end. The grabber is made once and reused.
void CDesktopWindow::Start(int x, int y, int width, int height) {
  Stop();
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  if (!grabber_) grabber_ = std::make_unique<content::ScreenGrabber>(GetHWND(), kMsgPicture);
  running_ = true;
  SetTimer(GetHWND(), kCaptureTimer, kCaptureMs);
  // Known already from an earlier share: the portal at once.
  if (ScreenUnreadable()) OnPortalPicture();
  // Asks for a picture now instead of 66 ms later; while a cast is still asking the speaker this
  // returns without a request.
  Tick();
}

void CDesktopWindow::Stop() {
  KillTimer(GetHWND(), kCaptureTimer);
  running_ = false;
  if (grabber_) grabber_->Clear();
  portal_.reset();  // closes the portal's session and stops the stream
  endTold_ = false;
  InvalidateRect(GetHWND(), nullptr, FALSE);
}

const char* CDesktopWindow::EndText(End end) {
  switch (end) {
    case End::kCancelled: return "已取消屏幕共享：没有选择要共享的屏幕或窗口。";
    case End::kUnavailable: return kUnreadableText;
    case End::kFailed: return "无法共享屏幕：桌面的屏幕共享服务没有开始共享，请再试一次。";
    case End::kStopped: return "屏幕共享已结束：共享的窗口已关闭，或桌面停止了共享。";
    case End::kNone: break;
  }
  return "";
}

// For a 1920 x 1080 capture this is 1920, or 1440 at 4:3. The wide setting returns the capture
// width as it is, so a 1920 x 1200 screen keeps its 16:10 shape.
int CDesktopWindow::LayoutWidth() const { return wide_ ? width_ : height_ * 4 / 3; }

int CDesktopWindow::LayoutHeight() const { return height_; }

bool CDesktopWindow::ScreenUnreadable() const {
  return grabber_ && grabber_->GetStatus() == content::ScreenGrabber::Status::kUnreadable;
}

RECT CDesktopWindow::DestinationRect(RECT client, int dw, int dh, bool wide) {
  int cw = client.right - client.left, ch = client.bottom - client.top;
  if (cw <= 0 || ch <= 0 || dw <= 0 || dh <= 0) return RECT{};
  double c = static_cast<double>(cw) / ch, d = static_cast<double>(dw) / dh;
  RECT r;
  // With `wide` the whole picture fits inside the client; without it the picture covers the client
  // and may pass its edges. An 800 x 600 client and a 1920 x 1080 picture at 4:3 give w = 1066 and
  // a = -133, so it runs from -132 to 933. The other branch takes the full width and starts at the
  // top: with `wide`, the same sizes end at 450.
  if ((c > d && wide) || (c <= d && !wide)) {
    int w = static_cast<int>(ch * d);
    int a = (cw - w) / 2;
    r.left = client.left + a + 1;
    r.right = client.left + a + w;
    r.top = client.top + 1;
    r.bottom = client.bottom - 1;
  } else {
    r.left = client.left + 1;
    r.right = client.right - 1;
    r.top = client.top + 1;
    r.bottom = client.top + static_cast<int>(cw / d);
  }
  return r;
}

void CDesktopWindow::Tick() {
  if (!running_ || !grabber_ || width_ <= 0 || height_ <= 0) return;
  if (portal_ && portal_->GetPhase() != content::PortalScreen::Phase::kShowing) return;
  RECT client{};
  GetClientRect(GetHWND(), &client);
  // The picture keeps the captured rectangle's own ratio, whichever display it is on.
  RECT dest = DestinationRect(client, width_, height_, wide_);
  // Device pixels, rounded: a target 798 wide at scale 1.25 gives 997.5 and is requested as 998.
  QSize size(static_cast<int>((dest.right - dest.left) * deviceScale_ + 0.5),
             static_cast<int>((dest.bottom - dest.top) * deviceScale_ + 0.5));
  if (size.width() <= 0 || size.height() <= 0) return;
  if (portal_)
    portal_->SetSize(size);  // the stream brings pictures as the source changes
  else
    grabber_->Request(QRect(x_, y_, width_, height_), size);
}

void CDesktopWindow::OnPortalPicture() {
  if (!running_) return;
  if (!portal_) {
    portal_ = std::make_unique<content::PortalScreen>(GetHWND(), kMsgPicture, kMsgPortalEnded);
    portal_->Begin();
    return;
  }
  // The shared source decides the picture's size: the stage is laid out for it again.
  QSize source = portal_->SourceSize();
  // Compared first, so that the parent is told when the size changes and not for each picture. The
  // message is only posted, so Tick here still measures the old client area; a later timer tick
  // measures the new one.
  if (!source.isEmpty() && (source.width() != width_ || source.height() != height_)) {
    x_ = y_ = 0;
    width_ = source.width();
    height_ = source.height();
    ::PostMessage(GetParent(GetHWND()), WM_SCREEN_RATIO_CHANGED, 0, 0);
    Tick();
  }
}

void CDesktopWindow::OnPortalEnded() {
  // A message still queued when Stop dropped the cast ends here. portal_ is kept after the end, so
  // OnPaint can go on showing the reason.
  if (!portal_) return;
  portal_->Poll();
  if (portal_->GetPhase() != content::PortalScreen::Phase::kOver || endTold_) return;
  endTold_ = true;
  ::PostMessage(GetParent(GetHWND()), WM_SCREEN_SHARE_ENDED, static_cast<WPARAM>(portal_->GetEnd()),
                0);
}

void CDesktopWindow::PaintText(QPainter& painter, const QRect& area, const char* text) {
  painter.setPen(QColor(0xE5, 0xE7, 0xEB));
  QFont font = ui::CPaintManagerUI::GetDefaultFont();
  // One 22nd of the height, at least 12: 660 gives 30, 200 gives 12.
  font.setPixelSize(std::max(12, area.height() / 22));
  painter.setFont(font);
  painter.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromUtf8(text));
}

void CDesktopWindow::OnPaint(QPainter& painter, const QRect&) {
  RECT client{};
  GetClientRect(GetHWND(), &client);
  QRect area(client.left, client.top, client.right - client.left, client.bottom - client.top);
  painter.fillRect(area, QColor(0x11, 0x18, 0x27));
  if (!running_) return;
  using Phase = content::PortalScreen::Phase;
  if (portal_ && portal_->GetPhase() == Phase::kAsking)
    return PaintText(painter, area, kAskingText);
  if (portal_ && portal_->GetPhase() == Phase::kOver)
    return PaintText(painter, area, EndText(portal_->GetEnd()));
  if (ScreenUnreadable() && !portal_) return PaintText(painter, area, kUnreadableText);
  RECT dest = DestinationRect(client, width_, height_, wide_);
  QRectF target(dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top);
  // Pictures come at the size of the largest recent paint (the stage capture's).
  double scale = painter.deviceTransform().m11();
  // A larger scale counts at once and fades by a tenth per paint: after one at 2.0, paints at 1.0
  // give 1.8, 1.62 and so on, reaching 1.0 at the seventh. Screen paints between two stage
  // captures thus barely lower the requested size.
  if (scale > 0.1 && scale < 10) deviceScale_ = std::max(scale, deviceScale_ * 0.9);
  QImage picture = portal_ ? portal_->Latest() : grabber_ ? grabber_->Latest() : QImage();
  if (picture.isNull() || target.isEmpty()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, picture);
}

LRESULT CDesktopWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_TIMER && wParam == kCaptureTimer) {
    Tick();
  } else if (uMsg == kMsgPicture) {
    if (ScreenUnreadable() && !unreadableLogged_) {
      unreadableLogged_ = true;
      VLOG()->warn("screen cannot be read: {}", grabber_->Reason());
    }
    if (ScreenUnreadable()) OnPortalPicture();
    InvalidateRect(GetHWND(), nullptr, FALSE);
  } else if (uMsg == kMsgPortalEnded) {
    OnPortalEnded();
    InvalidateRect(GetHWND(), nullptr, FALSE);
  } else if (uMsg == WM_MENUCLICK && wParam) {
    std::string name = reinterpret_cast<ui::MenuCommand*>(wParam)->szName;
    if (ui::EqualsNoCase(name, "4_3ScaleMenu") || ui::EqualsNoCase(name, "16_9ScaleMenu")) {
      wide_ = ui::EqualsNoCase(name, "16_9ScaleMenu");
      ::PostMessage(GetParent(GetHWND()), WM_SCREEN_RATIO_CHANGED, 0, 0);
    }
  }
  // Every message goes on to the toolkit as well.
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CDesktopWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kMenu)) ShowMenu(msg.ptMouse);
  WindowImplBase::Notify(msg);
}

void CDesktopWindow::ShowMenu(POINT clientPoint) {
  POINT pt = clientPoint;
  ClientToScreen(GetHWND(), &pt);
  menu_.reset();
  menu_ = std::make_unique<ui::CMenuWnd>();
  menu_->Init(nullptr, "Menu.xml", pt, &m_pm, &checks_);
  ui::CMenuUI* root = menu_->GetMenuUI();
  if (!root) return;
  // Whatever Menu.xml brought is removed; the entries are built here, so the check marks can
  // follow wide_.
  root->RemoveAll();
  ui::CMenuElementUI* ratio = MenuItem("ScreenScaleMenu", "画面比例设置");
  ui::CMenuElementUI* narrow = MenuItem("4_3ScaleMenu", "4:3");
  ui::CMenuElementUI* wide = MenuItem("16_9ScaleMenu", "16:9");
  ratio->Add(narrow);
  ratio->Add(wide);
  root->Add(ratio);
  // The ratio in use carries the check mark.
  narrow->SetChecked(!wide_);
  wide->SetChecked(wide_);
  menu_->ResizeMenu();
}
