// The base of every control: identity, geometry, look, state, attributes, events and
// notifications. Each control shows through one Qt widget, a child of its parent's.
// Rectangles (GetPos) are in the client coordinates of the control's window.
#pragma once
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

class QPainter;

namespace ui {

class CControlUI;
class CPaintManagerUI;

// One notification of a control to its window (and its delegates).
struct TNotifyUI {
  std::string sType;  // "click", "itemselect", ...: compare with IsType
  std::string sVirtualWnd;
  CControlUI* pSender = nullptr;
  std::uint64_t dwTimestamp = 0;
  POINT ptMouse;  // client coordinates of the window
  WPARAM wParam = 0;
  LPARAM lParam = 0;

  // Types are compared without regard to case.
  bool IsType(const char* type) const;
};

namespace notify {
inline constexpr const char* kClick = "click";
inline constexpr const char* kItemSelect = "itemselect";
inline constexpr const char* kItemClick = "itemclick";
inline constexpr const char* kValueChanged = "valuechanged";
inline constexpr const char* kTimer = "timer";
inline constexpr const char* kMenu = "menu";
inline constexpr const char* kWindowInit = "windowinit";
inline constexpr const char* kSelectChanged = "selectchanged";
inline constexpr const char* kTextChanged = "textchanged";
inline constexpr const char* kReturn = "return";
inline constexpr const char* kSetFocus = "setfocus";
inline constexpr const char* kKillFocus = "killfocus";
}  // namespace notify

bool EqualsNoCase(const std::string& a, const std::string& b);

// Per-control subscriptions: control->OnNotify += MakeDelegate(this, &CMyWnd::OnButton);
// A delegate gets the TNotifyUI* as its argument; returning false stops the
// notification from reaching the window.
using NotifyDelegate = std::function<bool(void*)>;
class CEventSource {
 public:
  CEventSource& operator+=(NotifyDelegate delegate);
  bool operator()(void* param);
  bool empty() const { return delegates_.empty(); }
  void Clear() { delegates_.clear(); }

 private:
  std::vector<NotifyDelegate> delegates_;
};

template <class T>
NotifyDelegate MakeDelegate(T* object, bool (T::*fn)(void*)) {
  return [object, fn](void* p) { return (object->*fn)(p); };
}
template <class T>
NotifyDelegate MakeDelegate(T* object, bool (T::*fn)(TNotifyUI*)) {
  return [object, fn](void* p) { return (object->*fn)(static_cast<TNotifyUI*>(p)); };
}

enum class UIEvent {
  MouseEnter,
  MouseLeave,
  MouseMove,
  ButtonDown,
  ButtonUp,
  DblClick,
  ContextMenu,
  ScrollWheel,
  KeyDown,
  SetFocus,
  KillFocus,
  Timer
};

struct TEventUI {
  UIEvent Type = UIEvent::MouseMove;
  CControlUI* pSender = nullptr;
  POINT ptMouse;      // window client coordinates
  WPARAM wParam = 0;  // key code, timer id, wheel delta
  LPARAM lParam = 0;
  int wKey = 0;          // key code for KeyDown
  bool handled = false;  // set by a control that used the event (wheel, keys)
};

// Colours are 0xAARRGGBB. A colour written 0xRRGGBB (alpha 0) counts as opaque;
// 0 is "no colour".
QColor ToQColor(DWORD argb);
DWORD ParseColor(const std::string& text);  // "#AARRGGBB", "#RRGGBB", "0x...", "" -> 0
// Numbers of a layout are read like atoi but kept within +-kMaxLayoutNumber, so that
// sums and differences of positions and sizes cannot overflow.
inline constexpr int kMaxLayoutNumber = 1 << 20;
int ParseInt(const std::string& text);
RECT ParseRect(const std::string& text);  // "l,t,r,b" (missing parts are 0)
SIZE ParseSize(const std::string& text);  // "w,h"
bool ParseBool(const std::string& text);  // "true"/"1"
inline QRect ToQRect(const RECT& rc) {
  return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}
inline RECT ToRECT(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Text alignment flags (Qt::Alignment values plus word break / ellipsis).
struct TextStyle {
  int align = Qt::AlignLeft | Qt::AlignVCenter;
  bool wordBreak = false;
  bool endEllipsis = false;
};
void ParseAlign(const std::string& text, TextStyle& style, bool vertical);
void DrawTextIn(QPainter& painter, const QRect& rc, const std::string& text, const QColor& color,
                const QFont& font, const TextStyle& style, bool html);

// The control that `widget` shows (or whose editor it is, or is inside), or null.
CControlUI* ControlOf(QWidget* widget);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::string GetClass() const { return "ControlUI"; }
  // This control as the kind `name` ("Control", "Container", "Button", ...), or null.
  virtual CControlUI* GetInterface(const std::string& name);

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  virtual std::string GetText() const { return text_; }
  virtual void SetText(const std::string& text);
  const std::string& GetToolTip() const { return tooltip_; }
  void SetToolTip(const std::string& tip);
  // What a screen reader calls the control when its text and tooltip do not say it
  // ("accessiblename"); empty for none.
  const std::string& GetAccessibleName() const { return accessibleName_; }
  void SetAccessibleName(const std::string& name);
  const std::string& GetUserData() const { return userData_; }
  void SetUserData(const std::string& data) { userData_ = data; }
  std::uintptr_t GetTag() const { return tag_; }
  void SetTag(std::uintptr_t tag) { tag_ = tag; }

  // Tree.
  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  // Attaches the control (and its children) to a window; runs DoInit once.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  // Called once after the control joined a window and its attributes were applied.
  virtual void DoInit() {}
  CEventSource OnInit;

  // Geometry.
  const RECT& GetPos() const { return rcItem_; }
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  int GetX() const { return rcItem_.left; }
  int GetY() const { return rcItem_.top; }
  int GetWidth() const { return rcItem_.right - rcItem_.left; }
  int GetHeight() const { return rcItem_.bottom - rcItem_.top; }
  RECT GetPadding() const { return padding_; }
  void SetPadding(RECT rc);
  int GetFixedWidth() const { return fixedWidth_; }
  int GetFixedHeight() const { return fixedHeight_; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return minWidth_; }
  int GetMaxWidth() const { return maxWidth_; }
  int GetMinHeight() const { return minHeight_; }
  int GetMaxHeight() const { return maxHeight_; }
  void SetMinWidth(int v) {
    minWidth_ = v;
    NeedParentUpdate();
  }
  void SetMaxWidth(int v) {
    maxWidth_ = v;
    NeedParentUpdate();
  }
  void SetMinHeight(int v) {
    minHeight_ = v;
    NeedParentUpdate();
  }
  void SetMaxHeight(int v) {
    maxHeight_ = v;
    NeedParentUpdate();
  }
  bool IsFloat() const { return float_; }
  void SetFloat(bool f);
  // Position of a floating control, relative to its parent's top-left corner.
  RECT GetFloatPos() const { return floatPos_; }
  void SetFloatPos(RECT rc);
  // Size wanted in a layout; 0 means "take a share of what is left".
  virtual SIZE EstimateSize(SIZE available);

  // Look.
  DWORD GetBkColor() const { return bkColor_; }
  void SetBkColor(DWORD color);
  DWORD GetBorderColor() const { return borderColor_; }
  void SetBorderColor(DWORD color);
  int GetBorderSize() const { return borderSize_; }
  void SetBorderSize(int size);
  SIZE GetBorderRound() const { return borderRound_; }
  void SetBorderRound(SIZE round);
  const std::string& GetBkImage() const { return bkImage_; }
  void SetBkImage(const std::string& image);
  int GetFont() const { return font_; }
  void SetFont(int id);
  DWORD GetTextColor() const { return textColor_; }
  void SetTextColor(DWORD color);
  DWORD GetDisabledTextColor() const { return disabledTextColor_; }
  void SetDisabledTextColor(DWORD color);
  RECT GetTextPadding() const { return textPadding_; }
  void SetTextPadding(RECT rc);

  // State.
  virtual bool IsVisible() const { return visible_ && internVisible_; }
  virtual void SetVisible(bool visible = true);
  // Visibility set by a parent (tab pages); the control's own flag stays.
  virtual void SetInternVisible(bool visible = true);
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return mouseEnabled_; }
  void SetMouseEnabled(bool enabled = true);
  virtual bool IsFocused() const;
  virtual void SetFocus();
  // False for a control of the speaker's own ("onair"): it is left out of a capture of
  // its window, with its children, while it stays usable on the screen.
  bool IsOnAir() const { return onAir_; }
  void SetOnAir(bool onAir);
  // Whether a capture leaves this control out (it or a parent is not on air).
  bool IsHiddenOnAir() const;
  // False ("tabstop"): Tab passes the control by (a click still reaches it).
  void SetTabStop(bool tabStop);
  bool IsContextMenuUsed() const { return menuUsed_; }
  void SetContextMenuUsed(bool used) { menuUsed_ = used; }
  // Controls the user works with (a press on them never drags the window).
  virtual bool IsInteractive() const { return false; }

  void Invalidate();
  void NeedUpdate();  // lay out again (deferred)
  void NeedParentUpdate();

  virtual void SetAttribute(const std::string& name, const std::string& value);
  // Applies a list such as `width="20" text="ok"`.
  void SetAttributeList(const std::string& list);

  virtual void DoEvent(TEventUI& event);
  // Draws in window coordinates (the painter is translated for the widget).
  virtual void DoPaint(QPainter& painter, const QRect& dirty);
  virtual void PaintBkColor(QPainter& painter);
  virtual void PaintBkImage(QPainter& painter);
  virtual void PaintStatusImage(QPainter& painter) {}
  virtual void PaintText(QPainter& painter) {}
  virtual void PaintBorder(QPainter& painter);
  // What a click does; false when the control cannot act now.
  virtual bool Activate();

  CEventSource OnNotify;
  CEventSource OnEvent;  // raw events (TEventUI*); false stops the control's handling

  QWidget* GetWidget() const { return widget_.data(); }
  // Parent widget for the children's widgets (null: children have none).
  virtual QWidget* ChildHost() const { return widget_.data(); }
  QFont ResolveFont(int id) const;
  // Draws `file` into `rc` (window coordinates) by the control's image mode.
  void DrawImage(QPainter& painter, const std::string& file, const QRect& rc,
                 const std::string& mode = {});
  // A token that turns false when the control is deleted (for code that notifies).
  std::weak_ptr<bool> AliveToken() const { return alive_; }

 protected:
  // Makes the widget that shows the control; the default one paints and forwards events.
  virtual QWidget* CreateWidget(QWidget* parent);
  // Widget geometry and visibility from the control's state.
  void SyncWidget();
  virtual void OnWidgetCreated() {}
  TextStyle textStyle_;
  bool showHtml_ = false;
  std::string bkImageMode_;

 private:
  friend class CContainerUI;
  // The control's widget held the keyboard focus and is hidden now: the focus goes on to
  // a shown control near it.
  void PassFocusOn();
  std::string name_, text_, tooltip_, userData_, bkImage_, cursor_, accessibleName_;
  std::uintptr_t tag_ = 0;
  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  QPointer<QWidget> widget_;
  bool inited_ = false;
  RECT rcItem_, padding_, floatPos_, textPadding_;
  int fixedWidth_ = 0, fixedHeight_ = 0;
  int minWidth_ = 0, maxWidth_ = 9999, minHeight_ = 0, maxHeight_ = 9999;
  bool float_ = false;
  DWORD bkColor_ = 0, borderColor_ = 0, textColor_ = 0, disabledTextColor_ = 0;
  int borderSize_ = 0;
  SIZE borderRound_;
  int font_ = -1;
  bool visible_ = true, internVisible_ = true, enabled_ = true, mouseEnabled_ = true,
       menuUsed_ = false, onAir_ = true, tabStop_ = true;
  std::shared_ptr<bool> alive_;
};

}  // namespace ui
