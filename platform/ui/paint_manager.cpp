/*
 * Runs one window's control tree: it owns the root, lays it out, finds controls by name or point,
 * and passes notifications, timers and focus between controls and window. Init supplies the window
 * and host widget that most of this relies on, and AttachDialog then takes the root. Notifications
 * go to the sender first and then to the notifiers, at once or through a queue emptied by a posted
 * call. Handlers may delete controls or the manager itself, so loops work on copies and check life
 * tokens. Process-wide set-up and tear-down of the Qt application sit here too.
 */
#include "platform/ui/paint_manager.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QFontDatabase>
#include <QMetaObject>
#include <algorithm>

#include "platform/os/messages.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/containers.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_internal.h"

namespace ui {
namespace {

QApplication* g_app = nullptr;
// Shared by all managers, so timers that reuse the same control-level id still get different
// native ids.
UINT_PTR g_nextTimerId = 0x7FFF0000;

}  // namespace

// ---- process ----------------------------------------------------------------

void CPaintManagerUI::SetInstance(int& argc, char** argv) {
  // Qt takes the context-sharing attribute into account only if it is set before the application
  // is constructed. An application that exists already is used as it is and stays with its owner.
  if (!QCoreApplication::instance()) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    g_app = new QApplication(argc, argv);
  }
  AttachApplication();
}

void CPaintManagerUI::AttachApplication() {
  os::InitMessaging();
  internal::InstallInputFilter();
  InstallAccessibility();
  static bool fontSet = false;
  // A plain QCoreApplication has no fonts, so the default font is set only for a QApplication, and
  // only once.
  if (!fontSet && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    fontSet = true;
    QApplication::setFont(GetDefaultFont());
  }
}

QFont CPaintManagerUI::GetDefaultFont() {
  // A font that draws Chinese; the system's sans-serif otherwise.
  static const QString family = [] {
    const QStringList families = QFontDatabase().families();
    for (const char* name :
         {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC", "Droid Sans Fallback"})
      if (families.contains(QString::fromUtf8(name))) return QString::fromUtf8(name);
    return QString("sans-serif");
  }();
  QFont font(family);
  font.setPixelSize(13);
  return font;
}

void CPaintManagerUI::SetResourcePath(const std::string& dir) { res::SetPath(dir); }
const std::string& CPaintManagerUI::GetResourcePath() { return res::Path(); }
bool CPaintManagerUI::LoadResourceIndex(const std::string& indexFile) {
  return res::LoadIndex(indexFile);
}

int CPaintManagerUI::MessageLoop() {
  if (!QCoreApplication::instance()) return 0;
  return QCoreApplication::exec();
}

void CPaintManagerUI::Term() {
  // Windows and controls deleted with deleteLater go now, while the application exists.
  if (QCoreApplication::instance())
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  res::ClearImages();
  res::ClearIndex();
  internal::RemoveInputFilter();
  // g_app is null when the application was created elsewhere; the delete then does nothing.
  delete g_app;
  g_app = nullptr;
}

// ---- window -----------------------------------------------------------------

CPaintManagerUI::CPaintManagerUI() : alive_(std::make_shared<bool>(true)) {}

CPaintManagerUI::~CPaintManagerUI() {
  *alive_ = false;
  // The controls go while the timer list is still intact, so they can withdraw their own timers;
  // the loop then stops those that are left.
  ReleaseRoot();
  for (const TimerInfo& t : timers_) ::KillTimer(hwnd_, t.nativeId);
}

void CPaintManagerUI::Init(HWND hwnd, QWidget* host, CWindowWnd* window) {
  hwnd_ = hwnd;
  host_ = host;
  window_ = window;
}

// Takes ownership of `root` and deletes the previous tree first, so the root already attached must
// not be passed again. A null root changes nothing.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  ReleaseRoot();
  root_ = root;
  root_->SetManager(this, nullptr, true);
  UpdateLayout();
  if (QWidget* w = root_->GetWidget()) w->lower();  // child windows stay above the controls
  return true;
}

void CPaintManagerUI::ReleaseRoot() {
  CControlUI* root = root_;
  // Cleared before the delete, so that a lookup made during destruction does not walk a
  // half-destroyed tree.
  root_ = nullptr;
  delete root;
  asyncQueue_.clear();
}

// Depth first, parent before children: with duplicate names the first in layout order is found.
CControlUI* CPaintManagerUI::FindSubControl(CControlUI* parent, const std::string& name) {
  if (!parent) return nullptr;
  if (parent->GetName() == name) return parent;
  if (auto* c = dynamic_cast<CContainerUI*>(parent)) {
    for (int i = 0; i < c->GetCount(); ++i)
      if (CControlUI* found = FindSubControl(c->GetItemAt(i), name)) return found;
  }
  return nullptr;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
  // Unnamed controls have an empty name, so an empty search would match the first of them.
  if (name.empty()) return nullptr;
  return FindSubControl(root_, name);
}

namespace {
CControlUI* FindAt(CControlUI* control, POINT pt) {
  if (!control || !control->IsVisible()) return nullptr;
  const RECT& rc = control->GetPos();
  if (pt.x < rc.left || pt.x >= rc.right || pt.y < rc.top || pt.y >= rc.bottom) return nullptr;
  if (auto* c = dynamic_cast<CContainerUI*>(control)) {
    // Without a child host the children are mere data, like the elements of a combo, and cannot be
    // hit.
    if (c->ChildHost()) {
      // Later children lie above earlier ones, so the search runs from the last. A child that
      // ignores the mouse returns null, and the point falls through to its siblings and then to
      // the parent.
      for (int i = c->GetCount() - 1; i >= 0; --i)
        if (CControlUI* found = FindAt(c->GetItemAt(i), pt)) return found;
    }
  }
  return control->IsMouseEnabled() ? control : nullptr;
}
}  // namespace

CControlUI* CPaintManagerUI::FindControl(POINT pt) const { return FindAt(root_, pt); }

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (notifier && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
    notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::string& type, WPARAM wParam,
                                 LPARAM lParam, bool async) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.ptMouse = GetMousePos();
  SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.dwTimestamp = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
  if (async) {
    asyncQueue_.push_back(msg);
    // One posted call serves all messages queued until it runs. It holds only a weak token, so it
    // does nothing if the manager is gone by then.
    if (!asyncPosted_ && host_) {
      asyncPosted_ = true;
      std::weak_ptr<bool> alive = alive_;
      QMetaObject::invokeMethod(
          host_.data(),
          [this, alive] {
            if (auto a = alive.lock(); a && *a) DeliverAsync();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  std::weak_ptr<bool> self = alive_;
  if (msg.pSender) {
    std::weak_ptr<bool> sender = msg.pSender->AliveToken();
    // The sender's own handlers can stop the message by returning false. They may also delete the
    // sender, and then the notifiers must not see its pointer.
    if (!msg.pSender->OnNotify(&msg)) return;
    if (sender.expired()) return;
  }
  // Handlers may add or remove notifiers. The copy keeps the loop valid, the search in the live
  // list skips those removed meanwhile, and those added wait for the next message.
  std::vector<INotifyUI*> copy = notifiers_;
  for (INotifyUI* n : copy) {
    if (self.expired()) return;
    if (std::find(notifiers_.begin(), notifiers_.end(), n) == notifiers_.end()) continue;
    n->Notify(msg);
  }
}

void CPaintManagerUI::DeliverAsync() {
  // Flag and queue are reset before delivery, so an asynchronous message sent by a handler goes
  // into a new batch with its own posted call.
  asyncPosted_ = false;
  std::vector<TNotifyUI> queue;
  queue.swap(asyncQueue_);
  std::weak_ptr<bool> self = alive_;
  for (TNotifyUI& msg : queue) {
    if (self.expired()) return;
    SendNotify(msg, false);
  }
}

void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (filter && std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
    filters_.push_back(filter);
}

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  std::weak_ptr<bool> self = alive_;
  std::vector<IMessageFilterUI*> copy = filters_;
  for (IMessageFilterUI* f : copy) {
    bool handled = false;
    LRESULT r = f->FilterMessage(uMsg, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
    // The filter destroyed this manager; reporting the message as handled avoids touching its
    // members.
    if (self.expired()) return true;
  }
  if (uMsg == WM_TIMER) {
    for (const TimerInfo& t : timers_) {
      // The native id leads back to the control and to the id the control chose, which is what the
      // event carries.
      if (t.nativeId != wParam) continue;
      TEventUI ev;
      ev.Type = UIEvent::Timer;
      ev.pSender = t.control;
      ev.wParam = t.id;
      ev.ptMouse = GetMousePos();
      // The handler may start or kill timers and so change timers_; that is why the loop is left
      // right after the call.
      t.control->DoEvent(ev);
      result = 0;
      return true;
    }
  }
  return false;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
  if (!control || !hwnd_) return false;
  // Setting a timer that exists restarts it with the new interval under its old native id, so a
  // control has at most one timer per id.
  for (const TimerInfo& t : timers_) {
    if (t.control == control && t.id == id) return ::SetTimer(hwnd_, t.nativeId, elapseMs) != 0;
  }
  UINT_PTR nativeId = g_nextTimerId++;
  if (::SetTimer(hwnd_, nativeId, elapseMs) == 0) return false;
  timers_.push_back(TimerInfo{control, id, nativeId});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->id == id) {
      ::KillTimer(hwnd_, it->nativeId);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

// Removes every timer of the control, whatever its id; erase returns the next position, so the
// loop advances only when nothing was removed.
void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      ::KillTimer(hwnd_, it->nativeId);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::AddFont(int id, const QFont& font, bool isDefault) {
  fonts_[id] = font;
  // The first font added serves as default until another is added with isDefault.
  if (isDefault || defaultFontId_ < 0) defaultFontId_ = id;
}

// An unknown id, such as the -1 of controls without a font, gives the window's default font, or
// the application's if the window has none.
QFont CPaintManagerUI::GetFont(int id) const {
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second;
  it = fonts_.find(defaultFontId_);
  if (it != fonts_.end()) return it->second;
  return GetDefaultFont();
}

void CPaintManagerUI::AddStyle(const std::string& name, const std::string& attributes) {
  styles_[name] = attributes;
}

const std::string* CPaintManagerUI::GetStyle(const std::string& name) const {
  auto it = styles_.find(name);
  return it == styles_.end() ? nullptr : &it->second;
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
  minInfo_ = SIZE{cx, cy};
  // Only a top-level host gets the limit. Qt does not accept negative minimum sizes, so these
  // become 0.
  if (host_ && host_->isWindow()) host_->setMinimumSize(std::max(0, cx), std::max(0, cy));
}

void CPaintManagerUI::AddOptionGroup(const std::string& group, COptionUI* option) {
  auto& list = groups_[group];
  if (std::find(list.begin(), list.end(), option) == list.end()) list.push_back(option);
}

void CPaintManagerUI::RemoveOptionGroup(const std::string& group, COptionUI* option) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), option), it->second.end());
  // Empty groups are dropped, so GetOptionGroup returns null rather than an empty list. The lists
  // hold bare pointers, so an option has to leave its group before it is destroyed.
  if (it->second.empty()) groups_.erase(it);
}

const std::vector<COptionUI*>* CPaintManagerUI::GetOptionGroup(const std::string& group) const {
  auto it = groups_.find(group);
  return it == groups_.end() ? nullptr : &it->second;
}

CControlUI* CPaintManagerUI::GetFocus() const {
  QWidget* w = QApplication::focusWidget();
  // The focus may sit in a widget nested inside a control's own, so the search climbs to the
  // nearest control of this manager and ends at the host.
  while (w && w != host_.data()) {
    if (auto* cw = dynamic_cast<ControlWidget*>(w))
      if (cw->control() && cw->control()->GetManager() == this) return cw->control();
    w = w->parentWidget();
  }
  return nullptr;
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control) control->SetFocus();
}

// Many requests in one turn of the event loop lead to a single layout pass. UpdateLayout itself
// works at once.
void CPaintManagerUI::NeedUpdate() {
  if (updatePosted_ || !host_) return;
  updatePosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  QMetaObject::invokeMethod(
      host_.data(),
      [this, alive] {
        if (auto a = alive.lock(); a && *a) {
          // Reset before the layout, so that a request made during it posts another pass instead
          // of being lost.
          updatePosted_ = false;
          UpdateLayout();
        }
      },
      Qt::QueuedConnection);
}

void CPaintManagerUI::UpdateLayout() {
  if (!root_ || !host_) return;
  root_->SetPos(GetClientRect(), true);
}

void CPaintManagerUI::Invalidate() {
  if (host_) host_->update();
}

// Relative to the host's top left corner, the same coordinates as the controls' positions, because
// the root is laid out from (0, 0).
POINT CPaintManagerUI::GetMousePos() const {
  if (!host_) return POINT{};
  QPoint p = host_->mapFromGlobal(QCursor::pos());
  return POINT{p.x(), p.y()};
}

RECT CPaintManagerUI::GetClientRect() const {
  if (!host_) return RECT{};
  return RECT{0, 0, host_->width(), host_->height()};
}

// Makes the manager forget a control: its timers and the notifications still in asyncQueue_ hold
// bare pointers to it. Clearing root_ keeps ReleaseRoot from deleting the same root again.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
  KillTimer(control);
  asyncQueue_.erase(std::remove_if(asyncQueue_.begin(), asyncQueue_.end(),
                                   [control](const TNotifyUI& m) { return m.pSender == control; }),
                    asyncQueue_.end());
  if (root_ == control) root_ = nullptr;
}

}  // namespace ui
