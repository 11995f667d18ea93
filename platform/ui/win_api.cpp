/*
 * Carries out window calls on a handle by working on the Qt widget registered for it. Each call
 * except DestroyWindow looks the widget up first and gives FALSE, null or 0 when there is none.
 * DestroyWindow goes to the window object instead, so that its full teardown runs. Nothing is
 * cached between calls, so a handle is looked up afresh each time.
 */
#include "platform/ui/win_api.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "platform/os/messages.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace {

// qobject_cast also gives null for an object that is not a widget, so callers need just one test.
QWidget* Widget(HWND hwnd) {
  return hwnd ? qobject_cast<QWidget*>(os::NativeObject(hwnd)) : nullptr;
}

}  // namespace

BOOL GetClientRect(HWND hwnd, RECT* rc) {
  QWidget* w = Widget(hwnd);
  if (!w || !rc) return FALSE;
  *rc = RECT{0, 0, w->width(), w->height()};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc) {
  QWidget* w = Widget(hwnd);
  if (!w || !rc) return FALSE;
  // The far corner is exclusive: a 300 by 200 widget whose origin maps to (100, 50) gives {100,
  // 50, 400, 250}.
  QPoint p = w->mapToGlobal(QPoint(0, 0));
  *rc = RECT{p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  QWidget* w = Widget(hwnd);
  if (!w || !pt) return FALSE;
  QPoint p = w->mapToGlobal(QPoint(pt->x, pt->y));
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  QWidget* w = Widget(hwnd);
  if (!w || !pt) return FALSE;
  QPoint p = w->mapFromGlobal(QPoint(pt->x, pt->y));
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setGeometry(x, y, std::max(0, width), std::max(0, height));
  if (repaint) w->update();
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE, just
  // as an unknown handle does.
  BOOL wasVisible = w->isVisible();
  switch (cmd) {
    case SW_HIDE: w->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: w->showMinimized(); break;
    case SW_SHOWMAXIMIZED: w->showMaximized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: w->showNormal(); break;
    case SW_SHOWNOACTIVATE: w->show(); break;
    default:
      w->show();
      if (w->isWindow()) {
        w->raise();
        w->activateWindow();
      }
      break;
  }
  return wasVisible;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  // With {10, 20, 110, 70} the area is 100 by 50 at (10, 20). Painting waits for the event loop,
  // while UpdateWindow paints before it returns.
  if (rc)
    w->update(QRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top));
  else
    w->update();
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->repaint();
  return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  return w && w->isVisible();
}

BOOL IsZoomed(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  // window() is the top-level widget, so a child reports the state of the window it sits in.
  return w && w->window()->isMaximized();
}

BOOL IsIconic(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  return w && w->window()->isMinimized();
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->isEnabled();
  w->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL DestroyWindow(HWND hwnd) {
  auto* window = dynamic_cast<ui::CWindowWnd*>(os::MessageTarget(hwnd));
  if (!window) return FALSE;
  window->DestroyWindow();
  return TRUE;
}

HWND SetFocus(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return nullptr;
  if (w->isWindow()) w->activateWindow();
  w->setFocus(Qt::OtherFocusReason);
  return hwnd;
}

HWND GetParent(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w || !w->parentWidget()) return nullptr;
  // Plain widgets in between are skipped. For a top-level window parentWidget() is its owner, so
  // the same walk serves both cases.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* ww = dynamic_cast<ui::WindowWidget*>(p))
      if (ww->owner()) return ww->owner()->GetHWND();
  }
  return nullptr;
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setWindowTitle(QString::fromStdString(text));
  return TRUE;
}

std::uintptr_t GetNativeWindowId(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  // Only X11 windows have an id that another library can draw into.
  if (!w || QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
  // Set before the widget becomes native, or Qt would make its ancestors native too.
  w->setAttribute(Qt::WA_DontCreateNativeAncestors);
  w->setAttribute(Qt::WA_NativeWindow);
  return static_cast<std::uintptr_t>(w->winId());
}
