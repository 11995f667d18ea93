// The keyboard focus goes back where it was when a window of the program that took it
// (a dialog, a message box, a file dialog, a tool window) goes away: to the control of
// the owner window that had it, or, when that control is gone, hidden or disabled, to the
// one the owner remembers, else to the owner itself. A control inside a web page gets it
// back only when it had it. The owner is activated again, so the keys work without a
// window manager too.
//
// UI thread. Holds weak references only.
#pragma once
#include <QPointer>
#include <QWidget>

namespace ui {

class FocusReturn {
 public:
  // Notes the owner window of `owner` (may be null: nothing to do) and its focused control.
  explicit FocusReturn(QWidget* owner);
  ~FocusReturn();  // gives the focus back
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

  // Gives the focus back now, unless `closing` (the window that goes; may be null) did not
  // hold it and another window did.
  void Restore(QWidget* closing = nullptr);
  // Forgets the owner: the destructor does nothing.
  void Dismiss() { owner_ = nullptr; }

 private:
  QPointer<QWidget> owner_;
  QPointer<QWidget> had_;
};

}  // namespace ui
