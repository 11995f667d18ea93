// Window registry, posted and sent messages, window timers and the quit message.
//
// Windows register a message target and get a handle (an id). Posting is safe from
// any thread and to a handle that is gone: such a message is dropped. A record posted
// with PostRecord is owned by the message: it is freed after the target handled it, or
// when the message is dropped. Receivers read it through wParam and never free it.
#pragma once
#include <memory>
#include <utility>

#include "platform/os/win_types.h"

class QObject;

namespace os {

class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  // Called on the UI thread for every posted or sent message and every timer.
  virtual LRESULT HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Creates the dispatcher on the calling thread, which becomes the UI thread.
// Needs a QCoreApplication; called by the toolkit when it starts.
void InitMessaging();
bool IsUiThread();

// Registry (UI thread). `native` is the window's widget, for layers that need it
// (the RTC engine renders it); it may be null.
HWND RegisterWindow(IMessageTarget* target, QObject* native);
// Drops the handle: later messages to it are dropped and its timers stop.
void UnregisterWindow(HWND hwnd);
bool IsWindow(HWND hwnd);                  // any thread
QObject* NativeObject(HWND hwnd);          // UI thread
IMessageTarget* MessageTarget(HWND hwnd);  // UI thread

// Owner of a posted record: frees it with the right type.
using RecordPtr = std::unique_ptr<void, void (*)(void*)>;
template <class T>
RecordPtr MakeRecord(std::unique_ptr<T> rec) {
  return RecordPtr(rec.release(), [](void* p) { delete static_cast<T*>(p); });
}

// Posts with a record that travels as wParam. Returns false (and frees the record)
// when the handle is gone or there is no application.
BOOL PostRecord(HWND hwnd, UINT msg, RecordPtr record, LPARAM lParam = 0);
template <class T>
BOOL PostRecord(HWND hwnd, UINT msg, std::unique_ptr<T> rec, LPARAM lParam = 0) {
  return PostRecord(hwnd, msg, MakeRecord(std::move(rec)), lParam);
}

// Number of posted messages not yet delivered or dropped (for tests and diagnostics).
int PendingMessages();
// Number of posted records alive (for tests: every record must be freed).
int LiveRecords();

}  // namespace os

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// On the UI thread the target is called at once; from another thread the call waits
// until the UI thread handled it. 0 when the handle is gone.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Window timers: WM_TIMER (275) with wParam = id arrives every `elapseMs`.
// Setting an existing id restarts it. UI thread only.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
// Ends the UI thread's message loop with `code`, after the messages already posted.
void PostQuitMessage(int code);
