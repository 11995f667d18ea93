// Windows: CWindowWnd (a native window with a handle in the os registry) and
// WindowImplBase (a window whose controls come from a layout of the skin).
//
// Top-level windows are frameless: a layout's caption area moves them. A window made
// with WS_CHILD lives inside its owner. Messages posted or sent to the handle reach
// HandleMessage on the UI thread.
#pragma once
#include <memory>
#include <string>

#include "platform/os/messages.h"
#include "platform/ui/builder.h"
#include "platform/ui/control.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/ui_types.h"

class QPainter;
class QWidget;
class QEvent;

namespace ui {

class WindowWidget;

class CWindowWnd : public os::IMessageTarget {
 public:
  CWindowWnd();
  // Destroys the native window if it still exists (without OnFinalMessage).
  ~CWindowWnd() override;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return hwnd_; }
  operator HWND() const { return hwnd_; }
  QWidget* GetNativeWidget() const;

  // owner: the owning window (null: none); style WS_CHILD makes a child of the owner,
  // WS_VISIBLE shows the window at once. CW_USEDEFAULT for position or size: the
  // toolkit chooses. Returns the handle, or null.
  HWND Create(HWND owner, const std::string& name, DWORD style, DWORD exStyle,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
              int cy = CW_USEDEFAULT);
  // Centres over the owner, or over the screen (a child: inside its parent).
  void CenterWindow();
  // Shows the window modally and returns the code given to Close once it is gone.
  // `this` may be deleted when it returns (OnFinalMessage).
  UINT ShowModal();
  void ShowWindow(bool show = true, bool takeFocus = true);
  void Show(bool takeFocus = true) { ShowWindow(true, takeFocus); }
  // Gives the window the keyboard focus.
  void SetFocus();
  // Closes the window with `code` (the result of ShowModal): the native window goes
  // at the next turn of the message loop. Later calls are ignored.
  void Close(UINT code = IDOK);
  // Destroys the native window now (WM_DESTROY, children first, then OnFinalMessage).
  void DestroyWindow();
  void ResizeClient(int cx = -1, int cy = -1);
  bool IsModal() const { return modal_ != nullptr; }

  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

  virtual std::string GetWindowClassName() const = 0;
  // After the native window is gone; a window made with new may delete itself here.
  virtual void OnFinalMessage(HWND hwnd) {}
  // Every message of the window. This base does the default processing.
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

  // ---- toolkit internals (used by the native widget) ----
  LRESULT HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool FilterInputEvent(QWidget* target, QEvent* event);
  void WidgetResized();
  void WidgetStateChanged();
  void WidgetClosing();
  void WidgetDestroyed();
  virtual void PaintWindow(QPainter& painter, const QRect& dirty) {}
  virtual bool IsPopupWindow() const { return false; }

 protected:
  // Hooks for subclasses: the control tree goes before the native window.
  virtual void OnNativeDestroying() {}
  // The caption and size box of a frameless window (client coordinates).
  virtual RECT CaptionRect() const { return RECT{}; }
  virtual RECT SizeBox() const { return RECT{}; }
  // True when the point is over a control that takes mouse input.
  virtual bool IsInteractiveAt(POINT pt) const { return false; }
  // Turns false when the window object is deleted.
  std::weak_ptr<bool> AliveGuard() const { return alive_; }
  // Escape that no control used.
  virtual void OnEscape() {}

 private:
  struct ModalState;
  void Teardown(bool widgetDying);
  bool inDefault_ = false;

  HWND hwnd_ = nullptr;
  WindowWidget* widget_ = nullptr;
  DWORD style_ = 0;
  bool closing_ = false;
  bool destroying_ = false;
  ModalState* modal_ = nullptr;
  std::shared_ptr<bool> alive_;
  // Dragging a frameless window by hand when the system cannot.
  bool dragging_ = false;
  POINT dragOffset_;
  UINT closeCode_ = IDCANCEL;
  POINT lastInputPoint_;
};

class WindowImplBase : public CWindowWnd,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  // The overridable operations, in the order windows list them.
  std::string GetWindowClassName() const override = 0;
  void OnFinalMessage(HWND hwnd) override;
  virtual void InitWindow() {}
  // "click" notifications. By default "closebtn" closes with 1, "minbtn",
  // "maxbtn" and "restorebtn" minimise, maximise and restore.
  virtual void OnClick(TNotifyUI& msg);
  // The layout key, such as "XML_LoginWindow".
  virtual std::string GetSkinFile() = 0;
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  // Every message the base leaves unhandled: timers, program messages, menu clicks.
  virtual LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  void Notify(TNotifyUI& msg) override;
  LRESULT FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  CControlUI* CreateCustomControl(const std::string& className) override;

  // Draws the window's own surface, under its controls (a source picture, say).
  virtual void OnPaint(QPainter& painter, const QRect& dirty) {}

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CControlUI* FindControl(const std::string& name) const { return m_pm.FindControl(name); }
  template <class T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(m_pm.FindControl(name));
  }
  CPaintManagerUI& GetPaintManager() { return m_pm; }

  void PaintWindow(QPainter& painter, const QRect& dirty) override { OnPaint(painter, dirty); }

 protected:
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  void OnNativeDestroying() override;
  RECT CaptionRect() const override { return m_pm.GetCaptionRect(); }
  RECT SizeBox() const override { return m_pm.GetSizeBox(); }
  bool IsInteractiveAt(POINT pt) const override;
  // A dialog (a window with an owner) presses its "cancelBtn", else its "closeBtn",
  // "closebtn" or "Btn_Close", as a click would; other windows stay as they are.
  void OnEscape() override;
  // What a screen reader calls the window when its layout gives no "accessiblename": the
  // first label of its caption area ("" when it has none).
  std::string TitleText() const;

  CPaintManagerUI m_pm;
};

// Shows "加载资源文件失败：<key>" captioned "Duilib" and ends the process with 1.
[[noreturn]] void FailLayout(const std::string& key);

}  // namespace ui
