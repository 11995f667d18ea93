/*
 * Posted messages become Qt events on one dispatcher object, which looks the handle up at delivery
 * and calls the target. Sent messages skip the queue: a direct call on the UI thread, a blocking
 * call into it from elsewhere. The registry is guarded by g_mutex, while the timers live in the
 * dispatcher without a lock and so belong to the UI thread. InitMessaging has to run first; until
 * then posts, sends and timers are refused.
 */
#include "platform/os/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>

namespace os {
namespace {

// Both counters follow the life of MessageEvent objects, so a dropped event is counted off just
// like a delivered one.
std::atomic<int> g_liveRecords{0};
std::atomic<int> g_pending{0};

struct Entry {
  IMessageTarget* target = nullptr;
  // Turns null by itself when the widget is destroyed, so NativeObject does not return a dangling
  // pointer.
  QPointer<QObject> native;
};

// Registry of live handles; read from any thread under the lock.
std::mutex g_mutex;
std::map<std::uintptr_t, Entry> g_windows;
// Ids count upwards and are not handed out again after UnregisterWindow, so a stale handle does
// not reach a newer window.
std::uintptr_t g_nextId = 0x10000;

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
 public:
  MessageEvent(HWND h, UINT m, WPARAM w, LPARAM l, RecordPtr r)
      : QEvent(kMessageEvent), hwnd(h), msg(m), wParam(w), lParam(l), record(std::move(r)) {
    ++g_pending;
    if (record) ++g_liveRecords;
  }
  ~MessageEvent() override {
    --g_pending;
    if (record) --g_liveRecords;
  }
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  RecordPtr record;
};

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kMessageEvent) return QObject::event(e);
    auto* m = static_cast<MessageEvent*>(e);
    // Looked up now, not when posted, because the window may have gone while the event waited. The
    // registry lock is released again before the handler runs, so the handler may itself post,
    // register or unregister.
    if (IMessageTarget* t = MessageTarget(m->hwnd)) {
      // The target borrows the record's address; the event keeps the ownership.
      WPARAM w = m->record ? reinterpret_cast<WPARAM>(m->record.get()) : m->wParam;
      t->HandleWindowMessage(m->msg, w, m->lParam);
    }
    return true;  // the event, and the record with it, is freed by Qt
  }

  // Keyed by window id and timer id, so two windows may use the same timer id.
  std::map<std::pair<std::uintptr_t, UINT_PTR>, QTimer*> timers;
};

Dispatcher* g_dispatcher = nullptr;
QThread* g_uiThread = nullptr;

}  // namespace

void InitMessaging() {
  if (g_dispatcher) return;
  g_dispatcher = new Dispatcher;
  g_uiThread = QThread::currentThread();
  // Gone with the application: pending events and their records are freed then.
  if (QCoreApplication::instance()) {
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
      g_dispatcher = nullptr;
      g_uiThread = nullptr;
    });
    // The application deletes the dispatcher as its child, and the timers go with it as the
    // dispatcher's children.
    g_dispatcher->setParent(QCoreApplication::instance());
  }
}

bool IsUiThread() { return g_uiThread && QThread::currentThread() == g_uiThread; }

HWND RegisterWindow(IMessageTarget* target, QObject* native) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uintptr_t id = g_nextId++;
  g_windows[id] = Entry{target, native};
  return HandleFromId(id);
}

void UnregisterWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.erase(IdFromHandle(hwnd));
  }
  if (!g_dispatcher) return;
  auto& timers = g_dispatcher->timers;
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->first.first == IdFromHandle(hwnd)) {
      // Not deleted at once, since this may run inside that timer's own timeout handler.
      it->second->deleteLater();
      it->second->stop();
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_windows.count(IdFromHandle(hwnd)) != 0;
}

QObject* NativeObject(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(IdFromHandle(hwnd));
  return it == g_windows.end() ? nullptr : it->second.native.data();
}

IMessageTarget* MessageTarget(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(IdFromHandle(hwnd));
  return it == g_windows.end() ? nullptr : it->second.target;
}

BOOL PostRecord(HWND hwnd, UINT msg, RecordPtr record, LPARAM lParam) {
  if (!g_dispatcher || !IsWindow(hwnd)) return FALSE;  // record freed here
  // Qt takes over the event and deletes it after delivery, or with the dispatcher if it was never
  // delivered.
  QCoreApplication::postEvent(g_dispatcher,
                              new MessageEvent(hwnd, msg, 0, lParam, std::move(record)));
  return TRUE;
}

int PendingMessages() { return g_pending.load(); }
int LiveRecords() { return g_liveRecords.load(); }

}  // namespace os

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  using namespace os;
  if (!g_dispatcher || !IsWindow(hwnd)) return FALSE;
  QCoreApplication::postEvent(
      g_dispatcher, new MessageEvent(hwnd, msg, wParam, lParam, RecordPtr(nullptr, nullptr)));
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  using namespace os;
  if (!g_dispatcher) return 0;
  if (IsUiThread()) {
    IMessageTarget* t = MessageTarget(hwnd);
    return t ? t->HandleWindowMessage(msg, wParam, lParam) : 0;
  }
  if (!IsWindow(hwnd)) return 0;
  LRESULT result = 0;
  // Capturing by reference works because this call blocks until the lambda has finished.
  QMetaObject::invokeMethod(
      g_dispatcher,
      [&] {
        // The window may go between the check above and this run; the result then stays 0.
        if (IMessageTarget* t = MessageTarget(hwnd))
          result = t->HandleWindowMessage(msg, wParam, lParam);
      },
      Qt::BlockingQueuedConnection);
  return result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
  using namespace os;
  if (!g_dispatcher || !IsWindow(hwnd)) return 0;
  auto key = std::make_pair(IdFromHandle(hwnd), id);
  // A new key yields a null entry, and the reference lets the timer made below land in the map.
  QTimer*& timer = g_dispatcher->timers[key];
  if (!timer) {
    timer = new QTimer(g_dispatcher);
    // Captures the handle instead of the target, so a late tick for a closed window finds nothing
    // to call.
    QObject::connect(timer, &QTimer::timeout, [hwnd, id] {
      if (IMessageTarget* t = MessageTarget(hwnd)) t->HandleWindowMessage(WM_TIMER, id, 0);
    });
  }
  timer->start(static_cast<int>(elapseMs));
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  using namespace os;
  if (!g_dispatcher) return FALSE;
  auto it = g_dispatcher->timers.find(std::make_pair(IdFromHandle(hwnd), id));
  if (it == g_dispatcher->timers.end()) return FALSE;
  it->second->stop();
  it->second->deleteLater();
  g_dispatcher->timers.erase(it);
  return TRUE;
}

void PostQuitMessage(int code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Queued even on the application's own thread, so the handler that asked to quit can return
  // first.
  QMetaObject::invokeMethod(
      app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}
