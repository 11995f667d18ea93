// CDesktopWindow: the screen source of the content area. Start copies a rectangle of the
// screen about 15 times a second (timer 1002, 66 ms) and draws it, scaled, into the
// window; a right-click menu picks the picture ratio "4:3" or "16:9" and tells the parent
// (WM_SCREEN_RATIO_CHANGED), which sizes the window by LayoutWidth / LayoutHeight.
// Where the X screen cannot be read (a Wayland session) it asks the desktop's ScreenCast
// portal for a screen or a window and shows its PipeWire stream instead; when that cannot
// start or ends (the speaker cancels the desktop's chooser, there is no portal, the shared
// window closes, the stream ends) it tells the parent once (WM_SCREEN_SHARE_ENDED, wParam
// an End) and says so in Chinese.
//
// Threads: UI thread only. The copying itself runs on the screen grabber's thread (X) or
// the stream's thread (PipeWire); each tick asks for the next picture and draws the latest
// one, so the UI thread never waits for the X server, the portal or PipeWire.
//
// Ownership: made with new; deletes itself when its native window is gone. It owns its
// grabber, its portal cast and its menu.
#pragma once
#include <QSize>
#include <memory>
#include <string>

#include "content/portal_screen.h"
#include "content/screen_grabber.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

class CDesktopWindow : public ui::WindowImplBase {
 public:
  static constexpr UINT_PTR kCaptureTimer = 1002;
  static constexpr UINT kCaptureMs = 66;
  // Shown instead of a picture where the screen cannot be read.
  static constexpr const char* kUnreadableText =
      "无法读取屏幕画面\n当前桌面会话（如 Wayland）不允许本程序截取屏幕，\n"
      "请注销后选择 X11（Xorg）会话登录，再共享屏幕。";
  // Shown while the desktop asks the speaker what to share.
  static constexpr const char* kAskingText = "请在桌面弹出的窗口中选择要共享的屏幕或窗口…";
  // Why a shared screen is over (WM_SCREEN_SHARE_ENDED's wParam).
  using End = content::PortalScreen::End;
  // The message the speaker is shown for it.
  static const char* EndText(End end);

  CDesktopWindow();
  ~CDesktopWindow() override;

  std::string GetWindowClassName() const override { return "CDesktopWindow"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void Notify(ui::TNotifyUI& msg) override;

  // Stops, then copies the rectangle (screen pixels) from now on.
  void Start(int x, int y, int width, int height);
  // Stops copying and repaints (nothing is shown then).
  void Stop();
  // The capture width for 16:9, the capture height x 4 / 3 for 4:3.
  int LayoutWidth() const;
  int LayoutHeight() const;

  bool IsWideRatio() const { return wide_; }
  bool IsRunning() const { return running_; }
  // True when the X screen could not be read (the portal is asked then).
  bool ScreenUnreadable() const;
  // The portal cast, while the X screen cannot be read and the window runs (else null).
  const content::PortalScreen* Portal() const { return portal_.get(); }
  // The menu opened last (null before the first), and its check marks.
  ui::CMenuWnd* Menu() const { return menu_.get(); }
  const ui::MenuCheckInfo& MenuChecks() const { return checks_; }
  // Where a picture of a dw x dh desktop goes inside `client` (1-pixel margins; in 4:3 a
  // wider screen reaches beyond the window on both sides).
  static RECT DestinationRect(RECT client, int dw, int dh, bool wide);

 protected:
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnPaint(QPainter& painter, const QRect& dirty) override;

 private:
  void Tick();
  void ShowMenu(POINT clientPoint);
  void OnPortalPicture();
  void OnPortalEnded();
  void PaintText(QPainter& painter, const QRect& area, const char* text);

  std::unique_ptr<content::ScreenGrabber> grabber_;
  std::unique_ptr<content::PortalScreen> portal_;
  bool endTold_ = false;
  std::unique_ptr<ui::CMenuWnd> menu_;
  ui::MenuCheckInfo checks_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool wide_ = true;
  bool running_ = false;
  bool unreadableLogged_ = false;
  // Device pixels per window pixel of the last paints (the stage capture draws larger).
  double deviceScale_ = 1.0;
};
