/*
 * Gives each toolkit window a Qt widget and turns that widget's events into Windows-style
 * messages. WindowWidget forwards painting, resizing, state changes and closing to its CWindowWnd,
 * while one application-wide filter offers it mouse and key input before the controls get it.
 * Messages enter WindowImplBase::HandleMessage, pass its handlers and the paint manager, and end
 * in CWindowWnd::HandleMessage. Create comes first, as the other calls need the widget it makes. A
 * handler may destroy the window or delete the object, which is why a weak copy of alive_ and
 * widget_ itself are tested after messages.
 */
#include "platform/ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ui/accessibility.h"
#include "platform/ui/containers.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edit_controls.h"
#include "platform/ui/tab_order.h"
#include "platform/ui/window_internal.h"

namespace ui {

// ---- native widget ----------------------------------------------------------

WindowWidget::WindowWidget(CWindowWnd* owner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner_(owner) {
  // A click or the program gives a window the focus; Tab goes to its controls, never to
  // the window itself (an unnamed stop a reader has nothing to say of).
  setFocusPolicy(Qt::ClickFocus);
}

WindowWidget::~WindowWidget() {
  // Done here because the hide in QWidget's own destructor no longer reaches this class's
  // hideEvent.
  if (isVisible()) GiveFocusBack();
  if (CWindowWnd* o = owner_) {
    // Cleared before the call, so events that arrive during the teardown find no owner.
    owner_ = nullptr;
    o->WidgetDestroyed();
  }
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  if (!owner_) return;
  QPainter painter(this);
  owner_->PaintWindow(painter, event->rect());
}

void WindowWidget::showEvent(QShowEvent* event) {
  // Before the native window is mapped: it appears at its fitted size and place. The
  // offscreen platform has no desktop (its one screen is a fixed stand-in): nothing to fit.
  static const bool desktop = QGuiApplication::platformName() != QLatin1String("offscreen");
  // Pop-ups keep the place they were given, and a maximised or full-screen window already has its
  // size from the window system.
  if (desktop && isWindow() && windowType() != Qt::Popup && !isMaximized() && !isFullScreen())
    internal::FitInto(this, internal::AvailableAreaFor(this));
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as a restore from the task bar, and must
  // not record the focus anew. Only a window with a parent has somewhere to return it to.
  if (!event->spontaneous() && isWindow() && windowType() != Qt::Popup && parentWidget())
    focusReturn_ = std::make_unique<FocusReturn>(parentWidget());
}

void WindowWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising hides the window spontaneously and keeps the stored focus for the real hide.
  if (!event->spontaneous()) GiveFocusBack();
}

bool WindowWidget::HoldsKeys() const {
  // The window system may have taken the keys from it as it went: then no window of the
  // program has them, though the program is still the active one (not another program).
  QWidget* focus = QApplication::focusWidget();
  QWidget* active = QApplication::activeWindow();
  if (!active) return QGuiApplication::applicationState() == Qt::ApplicationActive;
  // The second test covers a focus widget inside this window while Qt names another window as
  // active.
  return active == this || (focus && focus->window() == this);
}

void WindowWidget::GiveFocusBack() {
  // Moved out first, so the focus is returned once: when hideEvent has run, a later call from the
  // destructor finds null.
  std::unique_ptr<FocusReturn> back = std::move(focusReturn_);
  if (!back) return;
  if (HoldsKeys())
    back->Restore(this);
  else
    back->Dismiss();
}

// Tries the screen under the centre of a visible owner, then the one under the widget's own
// centre, then the widget's screen or the primary one. Without any screen the result is empty,
// which FitInto takes as nothing to do.
QRect internal::AvailableAreaFor(QWidget* w) {
  QScreen* screen = nullptr;
  if (QWidget* owner = w->parentWidget(); owner && owner->isVisible())
    screen = QGuiApplication::screenAt(owner->window()->frameGeometry().center());
  if (!screen) screen = QGuiApplication::screenAt(w->frameGeometry().center());
  if (!screen) screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// Shrinks the window to the area and then shifts it inside. In an area 800 wide starting at 0, a
// frame 300 wide at x 700 ends at 999; moving its right edge to 799 puts it at x 500.
void internal::FitInto(QWidget* w, const QRect& area) {
  if (area.isEmpty()) return;
  // The frame (title bar and borders of a decorated window) counts too.
  const QSize margins = w->frameGeometry().size() - w->geometry().size();
  // At least 1 x 1, even where the frame's borders alone fill the area.
  const QSize room = (area.size() - margins).expandedTo(QSize(1, 1));
  // The minimum has to drop first, since Qt does not resize a widget below its minimum size.
  if (w->minimumWidth() > room.width() || w->minimumHeight() > room.height())
    w->setMinimumSize(w->minimumSize().boundedTo(room));
  if (w->width() > room.width() || w->height() > room.height())
    w->resize(w->size().boundedTo(room));
  QRect frame = w->frameGeometry();
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  // Left and top are corrected last and so win: a frame still too large keeps its title bar and
  // top-left corner in view.
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  if (frame.topLeft() != w->frameGeometry().topLeft()) w->move(frame.topLeft());
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (owner_) owner_->WidgetResized();
}

void WindowWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends many kinds of change here (font, palette, activation); only a change of window state
  // concerns the owner.
  if (owner_ && event->type() == QEvent::WindowStateChange) owner_->WidgetStateChanged();
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  // The window goes through its own close handling; a pop-up just disappears.
  if (!owner_) {
    event->accept();
    return;
  }
  // An accepted close lets Qt hide the pop-up at once. For other windows Qt's close is refused,
  // and the widget stays until the posted WM_CLOSE tears it down. WidgetClosing runs in both
  // cases.
  if (owner_->IsPopupWindow()) {
    event->accept();
  } else {
    event->ignore();
  }
  owner_->WidgetClosing();
}

namespace internal {
namespace {

// Sees the application's input before the target widget does; returning true ends the event there.
// Repeats on parent widgets are dropped first, then stray double clicks, then edit fields get
// their turn, and what is left goes to the window around the target.
class InputFilter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress: break;
      default: return false;
    }
    // Qt also delivers input to its QWindow objects; those are let through, and the event is
    // handled when it reaches a widget.
    auto* target = qobject_cast<QWidget*>(obj);
    if (!target) return false;
    // Qt hands an unused input event on to the parent widgets: the window sees it once.
    Signature sig = SignatureOf(e);
    // A wheel turn ignored by a label comes again with the same time and position for the label's
    // parent and is skipped here. lastTarget_ stays the label, so the grandparent is recognised
    // too.
    if (lastTarget_ && sig == last_ && target != lastTarget_ && target->isAncestorOf(lastTarget_))
      return false;
    last_ = sig;
    lastTarget_ = target;
    if (SwallowsFallThrough(target, e)) return true;
    if (EditInput(target, e)) return true;
    WindowWidget* window = WindowOf(target);
    if (!window || !window->owner()) return false;
    return window->owner()->FilterInputEvent(target, e);
  }

 private:
  struct Signature {
    int type = 0;
    ulong timestamp = 0;
    QPoint global;
    int key = 0;
    bool operator==(const Signature& o) const {
      return type == o.type && timestamp == o.timestamp && global == o.global && key == o.key;
    }
  };
  static Signature SignatureOf(QEvent* e) {
    // Fields that an event lacks stay zero: a key press has no position, a mouse event no key.
    Signature s;
    s.type = e->type();
    if (auto* ie = dynamic_cast<QInputEvent*>(e)) s.timestamp = ie->timestamp();
    if (auto* me = dynamic_cast<QMouseEvent*>(e)) s.global = me->globalPos();
    if (auto* we = dynamic_cast<QWheelEvent*>(e)) s.global = we->globalPosition().toPoint();
    if (auto* ke = dynamic_cast<QKeyEvent*>(e)) s.key = ke->key();
    return s;
  }
  // A quick second click arrives as a double click wherever the pointer is then: when the
  // first click closed its window (a dialog's button), it lands on what lay beneath. Such a
  // double click, and its release, go nowhere.
  bool SwallowsFallThrough(QWidget* target, QEvent* e) {
    const auto type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
      return false;
    auto* me = static_cast<QMouseEvent*>(e);
    switch (type) {
      case QEvent::MouseButtonPress:
        // Remembered on every left press, to be compared with the window a following double click
        // lands in.
        if (me->button() == Qt::LeftButton) pressWindow_ = target->window();
        return false;
      case QEvent::MouseButtonDblClick:
        // Both clicks in one window are a normal double click. If the first window has been
        // deleted, pressWindow_ is null and differs from the target's window.
        if (me->button() != Qt::LeftButton || pressWindow_ == target->window()) return false;
        // The release of this click is still to come; the flag takes that one left release and is
        // then cleared.
        swallowRelease_ = true;
        return true;
      case QEvent::MouseButtonRelease:
        if (me->button() != Qt::LeftButton || !swallowRelease_) return false;
        swallowRelease_ = false;
        return true;
      default: return false;
    }
  }

  Signature last_;
  // QPointer turns null when the widget is deleted, so the ancestor test is not made with a
  // dangling pointer.
  QPointer<QWidget> lastTarget_;
  QPointer<QWidget> pressWindow_;  // the window of the last left press
  bool swallowRelease_ = false;
};

// The one filter of the program; null means none is installed.
InputFilter* g_filter = nullptr;

}  // namespace

// Can be called repeatedly: it does nothing while a filter exists or before there is an
// application object.
void InstallInputFilter() {
  if (g_filter || !QCoreApplication::instance()) return;
  g_filter = new InputFilter;
  QCoreApplication::instance()->installEventFilter(g_filter);
  // The application owns the filter and deletes it as a child. Clearing the pointer lets a later
  // application object get a filter of its own.
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { g_filter = nullptr; });
  g_filter->setParent(QCoreApplication::instance());
}

void RemoveInputFilter() {
  if (!g_filter) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(g_filter);
  delete g_filter;
  g_filter = nullptr;
}

// Finds the nearest toolkit window, so input in an embedded window goes to that one and not to the
// window around it. The walk ends at a top-level widget: a plain Qt dialog is not taken for part
// of its parent.
WindowWidget* WindowOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* ww = dynamic_cast<WindowWidget*>(w)) return ww;
    if (w->isWindow()) break;
  }
  return nullptr;
}

}  // namespace internal

// ---- CWindowWnd -------------------------------------------------------------

struct CWindowWnd::ModalState {
  QEventLoop loop;
  UINT code = IDCANCEL;
  // Set by whoever ends the window, so that ShowModal can tell this from a loop that ended for
  // another reason and knows whether `this` may still be used.
  bool done = false;
};

// Methods keep a weak_ptr to this flag; it expires with the object, which tells them after a
// message whether members may still be touched.
CWindowWnd::CWindowWnd() : alive_(std::make_shared<bool>(true)) {}

// Sends no WM_DESTROY and calls no OnFinalMessage: the derived part is already gone, so their
// overrides could not run.
CWindowWnd::~CWindowWnd() {
  *alive_ = false;
  if (modal_) {
    // ShowModal may be waiting further up the stack; with done set it returns without touching the
    // object.
    modal_->done = true;
    modal_->loop.quit();
    modal_ = nullptr;
  }
  if (WindowWidget* w = widget_) {
    // Cleared before the delete, so a WidgetDestroyed call would find nothing to tear down.
    widget_ = nullptr;
    w->Detach();
    os::UnregisterWindow(hwnd_);
    hwnd_ = nullptr;
    delete w;  // child windows see their native windows go
  }
}

QWidget* CWindowWnd::GetNativeWidget() const { return widget_; }

// Returns the existing handle if the window is already there, and null if it was destroyed while
// handling WM_CREATE. WS_CHILD without a usable owner gives a top-level window.
HWND CWindowWnd::Create(HWND owner, const std::string& name, DWORD style, DWORD exStyle, int x,
                        int y, int cx, int cy) {
  if (widget_) return hwnd_;
  CPaintManagerUI::AttachApplication();
  QWidget* ownerWidget = owner ? qobject_cast<QWidget*>(os::NativeObject(owner)) : nullptr;
  bool child = (style & WS_CHILD) && ownerWidget;
  Qt::WindowFlags flags;
  if (!child) {
    if (IsPopupWindow())
      flags = Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    else
      flags = (ownerWidget ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint;
    if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  }
  style_ = style;
  closing_ = false;
  closeCode_ = IDCANCEL;
  // A child is placed in the owner's widget itself, an owned window under the owner's top-level
  // window.
  widget_ = new WindowWidget(
      this, child ? ownerWidget : (ownerWidget ? ownerWidget->window() : nullptr), flags);
  widget_->setObjectName(QString::fromStdString(GetWindowClassName()));
  widget_->setWindowTitle(QString::fromStdString(name));
  // Teardown decides when the widget is deleted; Qt must not do so on close.
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  // CW_USEDEFAULT counts as 0. A top-level window then gets 400 x 300 for the missing sides, so a
  // default width with height 200 gives 400 x 200; a child stays at 0 and can take the skin's size
  // in OnCreate.
  int w = cx == CW_USEDEFAULT ? 0 : cx, h = cy == CW_USEDEFAULT ? 0 : cy;
  int left = x == CW_USEDEFAULT ? 0 : x, top = y == CW_USEDEFAULT ? 0 : y;
  if (child) {
    widget_->setGeometry(left, top, w, h);
  } else {
    widget_->resize(w > 0 ? w : 400, h > 0 ? h : 300);
    if (x != CW_USEDEFAULT || y != CW_USEDEFAULT) widget_->move(left, top);
  }
  // Registered before WM_CREATE, because OnCreate already passes the handle to the paint manager.
  hwnd_ = os::RegisterWindow(this, widget_);
  std::weak_ptr<bool> alive = alive_;
  HandleMessage(WM_CREATE, 0, 0);
  // The handler may have deleted the object, so the weak pointer is tested before widget_ is read.
  if (alive.expired() || !widget_) return nullptr;
  if (child) widget_->raise();  // above the owner's controls
  // Shown last, when the layout and its size are in place.
  if (style & WS_VISIBLE) widget_->show();
  return hwnd_;
}

void CWindowWnd::CenterWindow() {
  if (!widget_) return;
  QRect frame = widget_->frameGeometry();
  // A child is centred in its parent, in the parent's own coordinates, with no regard to the
  // screen.
  if (!widget_->isWindow()) {
    QWidget* parent = widget_->parentWidget();
    if (!parent) return;
    frame.moveCenter(parent->rect().center());
    widget_->move(frame.topLeft());
    return;
  }
  QRect area;
  QWidget* owner = widget_->parentWidget();
  QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
  // Centred over a visible owner, on the screen holding the owner's centre; with a hidden or
  // minimised owner, on the screen's free area.
  if (owner && owner->isVisible() && !owner->isMinimized()) {
    area = owner->window()->frameGeometry();
    if (QScreen* s = QGuiApplication::screenAt(area.center())) screen = s;
  } else if (screen) {
    area = screen->availableGeometry();
  }
  if (area.isEmpty()) return;
  if (screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    internal::FitInto(widget_, screen->availableGeometry());
    // Read again, since fitting may have changed the size.
    frame = widget_->frameGeometry();
  }
  // Over an owner at x 100 and 800 wide, a window 400 wide lands at x 300. The steps below then
  // push it back onto the screen, with left and top winning again.
  frame.moveCenter(area.center());
  if (screen) {
    QRect avail = screen->availableGeometry();
    if (frame.right() > avail.right()) frame.moveRight(avail.right());
    if (frame.bottom() > avail.bottom()) frame.moveBottom(avail.bottom());
    if (frame.left() < avail.left()) frame.moveLeft(avail.left());
    if (frame.top() < avail.top()) frame.moveTop(avail.top());
  }
  widget_->move(frame.topLeft());
}

// Runs a nested event loop until the window is torn down and returns the code it was closed with.
// Without a window, or when it is already modal, the answer is IDCANCEL at once.
UINT CWindowWnd::ShowModal() {
  if (!widget_ || modal_) return IDCANCEL;
  ModalState state;
  // Keeps the code of a Close made before this call, for example from InitWindow, whose posted
  // WM_CLOSE is handled in the loop below.
  state.code = closeCode_;
  modal_ = &state;
  WindowWidget* w = widget_;
  // Qt ignores a new modality on a visible window until it has been hidden and shown again.
  if (w->isVisible()) w->hide();
  w->setWindowModality(Qt::ApplicationModal);
  w->show();
  w->raise();
  w->activateWindow();
  // Showing the window may already have ended it. A quit before exec would be lost and the loop
  // would wait for good, hence the test.
  if (!state.done) state.loop.exec(QEventLoop::DialogExec);
  // When the window is gone, `this` may be gone too: only the local state is used.
  if (!state.done) {
    modal_ = nullptr;  // the loop ended some other way (the program quits)
    if (widget_) widget_->setWindowModality(Qt::NonModal);
  }
  return state.code;
}

// Without takeFocus the window appears but is neither raised nor activated.
void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  if (!widget_) return;
  if (!show) {
    widget_->hide();
    return;
  }
  widget_->show();
  if (takeFocus) {
    if (widget_->isWindow()) {
      widget_->raise();
      widget_->activateWindow();
    }
    widget_->setFocus(Qt::OtherFocusReason);
  }
}

void CWindowWnd::SetFocus() {
  if (!widget_) return;
  if (widget_->isWindow()) widget_->activateWindow();
  widget_->setFocus(Qt::OtherFocusReason);
}

// Only posts WM_CLOSE, so a click handler that calls this finishes before its controls go. The
// first code wins: Close(IDOK) followed by Close(IDCANCEL) gives IDOK.
void CWindowWnd::Close(UINT code) {
  if (!widget_ || closing_) return;
  closing_ = true;
  closeCode_ = code;
  if (modal_) modal_->code = code;
  ::PostMessage(hwnd_, WM_CLOSE, code, 0);
}

// Destroys at once, unlike Close. destroying_ stops a second teardown when a WM_DESTROY handler
// calls this again.
void CWindowWnd::DestroyWindow() {
  if (!widget_ || destroying_) return;
  Teardown(false);
}

// Called from the widget's destructor, for instance when Qt deletes a child with its parent.
// During a running teardown only the pointer is cleared, and Teardown copes with it being null.
void CWindowWnd::WidgetDestroyed() {
  if (!widget_ || destroying_) {
    widget_ = nullptr;
    return;
  }
  Teardown(true);
}

// The order matters: WM_DESTROY while everything still exists, then the windows inside, then the
// controls, the handle and the widget, and last the modal loop and OnFinalMessage. widgetDying
// means the widget's own destructor is the caller.
void CWindowWnd::Teardown(bool widgetDying) {
  destroying_ = true;
  std::weak_ptr<bool> alive = alive_;
  HandleMessage(WM_DESTROY, 0, 0);
  if (alive.expired()) return;
  // Child and owned windows go first.
  if (widget_) {
    // A copy of the list, because handlers run in between may delete other children; their
    // QPointers then read null and are skipped.
    std::vector<QPointer<WindowWidget>> children;
    for (QObject* o : widget_->children())
      if (auto* c = dynamic_cast<WindowWidget*>(o)) children.emplace_back(c);
    for (const QPointer<WindowWidget>& c : children)
      if (c && c->owner()) c->owner()->DestroyWindow();
  }
  if (alive.expired()) return;
  // Comes while widget_ is still set, so WindowImplBase can release its controls before the native
  // widget is let go.
  OnNativeDestroying();
  HWND h = hwnd_;
  os::UnregisterWindow(h);
  hwnd_ = nullptr;
  WindowWidget* w = widget_;
  // Cleared before the widget is hidden, so events caused by hiding find no window here.
  widget_ = nullptr;
  if (w) {
    w->Detach();
    // A dying widget must not be deleted a second time. Otherwise deletion waits for the event
    // loop, as one of the widget's own events may still be on the stack.
    if (!widgetDying) {
      w->hide();
      w->deleteLater();
    }
  }
  // Reset so that the same object can be given a new window by Create.
  dragging_ = false;
  destroying_ = false;
  closing_ = false;
  if (ModalState* m = modal_) {
    // state lives on ShowModal's stack and is gone once that returns, so the pointer is dropped
    // before the loop is told to quit.
    modal_ = nullptr;
    m->done = true;
    m->loop.quit();
  }
  OnFinalMessage(h);  // may delete this
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (!widget_) return;
  QSize s = widget_->size();
  // A negative side is kept: ResizeClient(-1, 200) changes the height alone.
  widget_->resize(cx >= 0 ? cx : s.width(), cy >= 0 ? cy : s.height());
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(hwnd_, msg, wParam, lParam);
}

BOOL CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(hwnd_, msg, wParam, lParam);
}

LRESULT CWindowWnd::HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return HandleMessage(msg, wParam, lParam);
}

// The last stop for messages nobody used: it closes, minimises, maximises or restores the window.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CLOSE:
      // After Close the code is already stored; a WM_CLOSE sent directly brings its code in
      // wParam.
      if (!closing_) {
        closeCode_ = static_cast<UINT>(wParam);
        if (modal_) modal_->code = closeCode_;
      }
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      if (!widget_) return 0;
      // The low four bits are not part of the command: 0xF032 is treated as 0xF030, SC_MAXIMIZE.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: widget_->showMinimized(); break;
        case SC_MAXIMIZE: widget_->showMaximized(); break;
        case SC_RESTORE: widget_->showNormal(); break;
        case SC_CLOSE: Close(IDCANCEL); break;
        default: break;
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (widget_ && widget_->isWindow()) {
        if (widget_->isMaximized())
          widget_->showNormal();
        else
          widget_->showMaximized();
      }
      return 0;
    default:
      inDefault_ = true;  // nobody used it: input goes on to the controls
      return 0;
  }
}

void CWindowWnd::WidgetResized() {
  if (!widget_) return;
  // Minimised is tested first, since a window can be minimised and maximised at once in Qt.
  WPARAM kind = widget_->isMinimized()   ? SIZE_MINIMIZED
                : widget_->isMaximized() ? SIZE_MAXIMIZED
                                         : SIZE_RESTORED;
  HandleMessage(WM_SIZE, kind, MAKELPARAM(widget_->width(), widget_->height()));
}

void CWindowWnd::WidgetStateChanged() {
  // Only minimising is told here, as it need not change the widget's size; a change of size is
  // told by WidgetResized.
  if (widget_ && widget_->isMinimized())
    HandleMessage(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(widget_->width(), widget_->height()));
}

void CWindowWnd::WidgetClosing() {
  // The window system asks to close (a key, the task bar): a cancel.
  HandleMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Offers input to the window as a message and returns true when the controls must not get it.
// Presses unused by the handlers may still resize or move the window, as it has no system frame.
bool CWindowWnd::FilterInputEvent(QWidget* target, QEvent* e) {
  if (!widget_) return false;
  std::weak_ptr<bool> alive = alive_;
  // inDefault_ is cleared, and the default branch of CWindowWnd::HandleMessage sets it; still
  // clear afterwards means somebody used the message. A deleted window counts as handled, so no
  // member is touched after it.
  auto send = [&](UINT msg, WPARAM w, LPARAM l) {
    inDefault_ = false;
    HandleMessage(msg, w, l);
    if (alive.expired()) return true;
    bool handled = !inDefault_;
    inDefault_ = false;
    return handled;
  };
  auto inRect = [](const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  auto captionAt = [&](POINT p) {
    if (!widget_ || !widget_->isWindow()) return false;
    RECT c = CaptionRect();
    if (c.bottom <= 0) return false;
    // left, top and bottom are positions, but right is a distance from the window's right side. In
    // a window 800 wide, {0, 0, 10, 32} covers x 0 to 789 and y 0 to 31.
    RECT area{c.left, c.top, widget_->width() - c.right, c.bottom};
    return inRect(area, p) && !IsInteractiveAt(p);
  };
  // With a box of 4 all round and a width of 800, x 0 to 3 is the left edge and 796 onwards the
  // right. Two edges at once make a corner; a maximised window has none.
  auto edgesAt = [&](POINT p) {
    Qt::Edges edges;
    if (!widget_ || !widget_->isWindow() || widget_->isMaximized()) return edges;
    RECT b = SizeBox();
    if (b.left > 0 && p.x < b.left) edges |= Qt::LeftEdge;
    if (b.right > 0 && p.x >= widget_->width() - b.right) edges |= Qt::RightEdge;
    if (b.top > 0 && p.y < b.top) edges |= Qt::TopEdge;
    if (b.bottom > 0 && p.y >= widget_->height() - b.bottom) edges |= Qt::BottomEdge;
    return edges;
  };

  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) return false;
      QPoint local = widget_->mapFromGlobal(me->globalPos());
      POINT pt{local.x(), local.y()};
      lastInputPoint_ = pt;
      // Handlers come before resizing and dragging, so a window can claim a press on its edge or
      // caption.
      if (send(WM_LBUTTONDOWN, 1, MAKELPARAM(pt.x, pt.y))) return true;
      // The handler left the object alive but destroyed its window, so the press has no target any
      // more.
      if (!widget_) return true;
      Qt::Edges edges = edgesAt(pt);
      // Edges are tested before the caption, which usually reaches them: the top strip resizes
      // instead of moving.
      if (edges) {
        if (QWindow* wh = widget_->windowHandle()) wh->startSystemResize(edges);
        return true;
      }
      if (captionAt(pt)) {
        QWindow* wh = widget_->windowHandle();
        // The window system moves the window where it can; otherwise the window follows the mouse
        // by hand until the release.
        if (!wh || !wh->startSystemMove()) {
          dragging_ = true;
          // Pressed at (510, 310) with the window at (500, 300), the offset is (10, 10); a move to
          // (610, 360) then puts the window at (600, 350).
          QPoint offset = me->globalPos() - widget_->pos();
          dragOffset_ = POINT{offset.x(), offset.y()};
        }
        return true;
      }
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (dragging_) {
        // The release went unseen, for example outside the program; the drag ends instead of
        // sticking to the pointer.
        if (!(me->buttons() & Qt::LeftButton)) {
          dragging_ = false;
          return false;
        }
        widget_->move(me->globalPos() - QPoint(dragOffset_.x, dragOffset_.y));
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonRelease:
      if (dragging_ && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        dragging_ = false;
        return true;
      }
      return false;
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() != Qt::LeftButton) return false;
      QPoint local = widget_->mapFromGlobal(me->globalPos());
      POINT pt{local.x(), local.y()};
      if (captionAt(pt)) {
        // Goes out as a message, so handlers may use it before the default switches between
        // maximised and normal.
        send(WM_NCLBUTTONDBLCLK, 2 /* the caption */,
             MAKELPARAM(me->globalPos().x(), me->globalPos().y()));
        return true;
      }
      // Elsewhere a quick second click is a click like the first (a page turns each time).
      lastInputPoint_ = pt;
      return send(WM_LBUTTONDOWN, 1, MAKELPARAM(pt.x, pt.y));
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      QPoint g = we->globalPosition().toPoint();
      int delta = we->angleDelta().y();
      // Unlike a click, the wheel sends screen coordinates. The turn is in the high word: -120 is
      // stored as 0xFF88, and GET_WHEEL_DELTA_WPARAM reads -120 again.
      return send(WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(g.x(), g.y()));
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(e);
      int vk = ControlWidget::VirtualKey(ke->key());
      // A key without a virtual code produces no message and goes straight to the focused control.
      if (vk == 0) return false;
      if (send(WM_KEYDOWN, static_cast<WPARAM>(vk), 0)) return true;
      // Escape goes to the window's own handling, never to the controls; other keys go
      // to the focused control.
      if (vk != VK_ESCAPE) return false;
      OnEscape();
      return true;
    }
    default: return false;
  }
  (void)target;
}

// ---- WindowImplBase ---------------------------------------------------------

WindowImplBase::WindowImplBase() = default;

// Deleting a window that still has its widget skips Teardown and OnNativeDestroying, so the
// registrations are taken back here too.
WindowImplBase::~WindowImplBase() {
  m_pm.RemoveNotifier(this);
  m_pm.RemoveMessageFilter(this);
}

// Does not return: after the message the process ends with code 1. _Exit runs no destructors and
// flushes nothing, hence the fflush of every stream first.
void FailLayout(const std::string& key) {
  MessageBox(nullptr, "加载资源文件失败：" + key, "Duilib", MB_OK);
  std::fflush(nullptr);
  std::_Exit(1);
}

// Builds the window from its skin. The manager needs the handle first, the sizes are known only
// after the build, and InitWindow needs the attached controls.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  m_pm.Init(GetHWND(), GetNativeWidget(), this);
  std::string key = GetSkinFile();
  CDialogBuilder builder;
  CControlUI* root = builder.Create(key, this, &m_pm);
  if (!root) {
    std::fprintf(stderr, "ui: layout %s cannot be built: %s\n", key.c_str(),
                 builder.GetLastError().c_str());
    FailLayout(key);
  }
  QWidget* w = GetNativeWidget();
  SIZE init = m_pm.GetInitSize();
  // A top-level window takes the skin's size; a child keeps the size its creator gave it, unless a
  // side is zero.
  if (w && init.cx > 0 && init.cy > 0 && (w->isWindow() || w->width() <= 0 || w->height() <= 0))
    w->resize(init.cx, init.cy);
  SIZE minInfo = m_pm.GetMinInfo();
  if (w && w->isWindow() && (minInfo.cx > 0 || minInfo.cy > 0))
    w->setMinimumSize(minInfo.cx, minInfo.cy);
  m_pm.AttachDialog(root);
  // Needs the attached root to find the title. A name set earlier is kept.
  if (w && w->accessibleName().isEmpty()) w->setAccessibleName(QString::fromStdString(TitleText()));
  m_pm.AddNotifier(this);
  m_pm.AddMessageFilter(this);
  InitWindow();
  // After InitWindow, so that controls it adds are put in order as well.
  OrderTabStops(m_pm.GetRoot());
  m_pm.SendNotify(m_pm.GetRoot(), notify::kWindowInit, 0, 0, true);
  return 0;
}

// Like the other On... defaults below, leaves the message unhandled so that it travels on to
// CWindowWnd; an override that sets bHandled to true ends it here.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = false;
  // A maximised window offers "restore" in place of "maximise".
  CControlUI* maxBtn = m_pm.FindControl("maxbtn");
  CControlUI* restoreBtn = m_pm.FindControl("restorebtn");
  // Swaps the buttons only when the skin has both. Minimising leaves them alone, as the window
  // returns to its former state.
  if (maxBtn && restoreBtn && wParam != SIZE_MINIMIZED) {
    bool maximized = wParam == SIZE_MAXIMIZED;
    maxBtn->SetVisible(!maximized);
    restoreBtn->SetVisible(maximized);
  }
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

void WindowImplBase::OnFinalMessage(HWND) {}

// Unregisters before the controls go, so their release sends no notifications to this window.
void WindowImplBase::OnNativeDestroying() {
  m_pm.RemoveNotifier(this);
  m_pm.RemoveMessageFilter(this);
  m_pm.ReleaseRoot();
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.IsType(notify::kClick)) OnClick(msg);
}

// Handles the caption buttons by name. Minimise, maximise and restore go out as WM_SYSCOMMAND, so
// OnSysCommand sees them; "closebtn" closes with IDOK, while a close from the window system gives
// IDCANCEL.
void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "closebtn")
    Close(IDOK);
  else if (name == "minbtn")
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == "maxbtn")
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == "restorebtn")
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

LRESULT WindowImplBase::FilterMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

CControlUI* WindowImplBase::CreateCustomControl(const std::string&) { return nullptr; }

std::string WindowImplBase::TitleText() const {
  // A window with a caption area shows its title first: the first label's text.
  const RECT caption = m_pm.GetCaptionRect();
  // Without a caption area there is no title to look for, and the name stays empty.
  if (caption.bottom <= 0) return {};
  std::string title;
  std::function<void(CControlUI*)> walk = [&](CControlUI* c) {
    // Depth first, stopping at the first hit; a hidden container hides the labels in it as well.
    if (!c || !title.empty() || !c->IsVisible()) return;
    // A control that also answers to "Button" is passed over, so a caption button's text does not
    // become the title.
    if (c->GetInterface("Label") && !c->GetInterface("Button") && !c->GetText().empty()) {
      title = AccessibleName(*c);
      return;
    }
    if (auto* box = static_cast<CContainerUI*>(c->GetInterface("Container")))
      for (int i = 0; i < box->GetCount() && title.empty(); ++i) walk(box->GetItemAt(i));
  };
  walk(m_pm.GetRoot());
  return title;
}

void WindowImplBase::OnEscape() {
  QWidget* w = GetNativeWidget();
  // Escape closes only top-level windows that have an owner; main windows, embedded ones and
  // pop-ups ignore it.
  if (!w || !w->isWindow() || !w->parentWidget() || IsPopupWindow()) return;
  for (const char* name : {"cancelBtn", "closeBtn", "closebtn", "Btn_Close"}) {
    CControlUI* c = m_pm.FindControl(name);
    if (c && c->IsVisible() && c->IsEnabled() && c->GetInterface("Button")) {
      // Escape acts as a press of the first usable button in the order of the list, so the
      // dialog's own cancel code runs instead of a bare close.
      c->Activate();
      return;
    }
  }
}

// Checks the parents too: a plain label inside a button counts as the button, and a press there
// does not drag the window.
bool WindowImplBase::IsInteractiveAt(POINT pt) const {
  for (CControlUI* c = m_pm.FindControl(pt); c; c = c->GetParent())
    if (c->IsInteractive()) return true;
  return false;
}

// Offers a message to the On... handler, then OnCustomMessage, then the paint manager, then the
// base class; the first to use it ends the way.
LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  bool bHandled = true;
  switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lRes = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY: lRes = OnDestroy(uMsg, wParam, lParam, bHandled); break;
    case WM_SIZE:
      // Controls get their new places first, so OnSize overrides see the final layout.
      m_pm.UpdateLayout();
      lRes = OnSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SYSCOMMAND: lRes = OnSysCommand(uMsg, wParam, lParam, bHandled); break;
    case WM_KEYDOWN: lRes = OnKeyDown(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEWHEEL: lRes = OnMouseWheel(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONDOWN: lRes = OnLButtonDown(uMsg, wParam, lParam, bHandled); break;
    default: bHandled = false; break;
  }
  if (bHandled) return lRes;
  // Each further step may delete the window, so the guard is tested before the next one touches
  // m_pm or the base class.
  std::weak_ptr<bool> alive = AliveGuard();
  lRes = OnCustomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled || alive.expired()) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  if (alive.expired()) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace ui
