// The toolkit's process-wide start and end, and the per-window manager of controls:
// the root, lookups, notifications, control timers, fonts and message filters.
#pragma once
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/ui_types.h"

namespace ui {

class CWindowWnd;
class COptionUI;

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  // Sees a window message before the default handling; set bHandled to swallow it.
  virtual LRESULT FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // ---- process ----
  // Creates the QApplication (sets Qt::AA_ShareOpenGLContexts first) and os::InitMessaging.
  static void SetInstance(int& argc, char** argv);
  // Uses an application made elsewhere (tests): messaging and input handling only.
  static void AttachApplication();
  static void SetResourcePath(const std::string& dir);  // the skin folder
  static const std::string& GetResourcePath();
  static bool LoadResourceIndex(const std::string& indexFile = "res.xml");
  static int MessageLoop();  // returns the code given to PostQuitMessage
  static void Term();        // frees shared fonts, images, caches; destroys the app
  static QFont GetDefaultFont();

  // ---- window ----
  void Init(HWND hwnd, QWidget* host, CWindowWnd* window);
  HWND GetPaintWindow() const { return hwnd_; }
  QWidget* GetHostWidget() const { return host_.data(); }
  CWindowWnd* GetWindow() const { return window_; }

  // Makes `root` the window's control tree (the manager owns it from now on).
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_; }
  // Deletes the control tree.
  void ReleaseRoot();

  // First control of that name in the tree, or null.
  CControlUI* FindControl(const std::string& name) const;
  // Topmost visible control at a client point, or null.
  CControlUI* FindControl(POINT pt) const;
  static CControlUI* FindSubControl(CControlUI* parent, const std::string& name);
  template <class T>
  T* Find(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // ---- notifications ----
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, const std::string& type, WPARAM wParam = 0,
                  LPARAM lParam = 0, bool async = false);
  void SendNotify(TNotifyUI& msg, bool async = false);

  void AddMessageFilter(IMessageFilterUI* filter);
  void RemoveMessageFilter(IMessageFilterUI* filter);
  // Filters, then the manager's own messages (control timers). True when handled.
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // ---- control timers: a "timer" notification from the control every `elapseMs` ----
  bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);

  // ---- fonts, styles, window settings from the layout ----
  void AddFont(int id, const QFont& font, bool isDefault);
  QFont GetFont(int id) const;  // -1 or unknown: the window's default font
  void AddStyle(const std::string& name, const std::string& attributes);
  const std::string* GetStyle(const std::string& name) const;
  SIZE GetInitSize() const { return initSize_; }
  void SetInitSize(int cx, int cy) { initSize_ = SIZE{cx, cy}; }
  RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(RECT rc) { caption_ = rc; }
  SIZE GetMinInfo() const { return minInfo_; }
  void SetMinInfo(int cx, int cy);
  RECT GetSizeBox() const { return sizeBox_; }
  void SetSizeBox(RECT rc) { sizeBox_ = rc; }

  // ---- option groups, focus, layout ----
  void AddOptionGroup(const std::string& group, COptionUI* option);
  void RemoveOptionGroup(const std::string& group, COptionUI* option);
  const std::vector<COptionUI*>* GetOptionGroup(const std::string& group) const;
  CControlUI* GetFocus() const;
  void SetFocus(CControlUI* control);
  // Lays the tree out again at the next turn of the event loop.
  void NeedUpdate();
  // Lays the tree out now over the client area.
  void UpdateLayout();
  void Invalidate();
  POINT GetMousePos() const;  // client coordinates
  RECT GetClientRect() const;

  // A control is being deleted: drop its timers and queued notifications.
  void ReapObjects(CControlUI* control);

 private:
  struct TimerInfo {
    CControlUI* control;
    UINT id;
    UINT_PTR nativeId;
  };
  void DeliverAsync();

  HWND hwnd_ = nullptr;
  QPointer<QWidget> host_;
  CWindowWnd* window_ = nullptr;
  CControlUI* root_ = nullptr;
  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> filters_;
  std::vector<TimerInfo> timers_;
  std::vector<TNotifyUI> asyncQueue_;
  bool asyncPosted_ = false;
  bool updatePosted_ = false;
  std::map<int, QFont> fonts_;
  int defaultFontId_ = -1;
  std::map<std::string, std::string> styles_;
  std::map<std::string, std::vector<COptionUI*>> groups_;
  SIZE initSize_, minInfo_;
  RECT caption_, sizeBox_;
  std::shared_ptr<bool> alive_;
};

}  // namespace ui
