/*
 * Implements the base control, the parsers and drawing helpers it uses, and the Qt widget that
 * stands for it on screen. Layout text goes through SetAttribute to setters, which store a value
 * and then ask for a repaint or a new layout. SetManager creates the widget and replays the stored
 * state on it; SetPos and the visibility setters pass later changes on through SyncWidget. Qt
 * events travel the other way: ControlWidget turns them into a TEventUI in window coordinates, and
 * DoEvent asks the delegates before it notifies the manager. Control and widget can each go first,
 * hence the guarded pointers.
 */
#include "platform/ui/control.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/os/capture_paint.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/containers.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"
#include "platform/ui/xml.h"

namespace ui {

// ---- helpers ---------------------------------------------------------------

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // Equal lengths let the loop index both strings by one counter. Bytes are compared one at a
  // time, cast to unsigned char because std::tolower is undefined for negative values.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A null type counts as the empty string, so it matches only a notification whose sType is empty.
bool TNotifyUI::IsType(const char* type) const { return EqualsNoCase(sType, type ? type : ""); }

CEventSource& CEventSource::operator+=(NotifyDelegate delegate) {
  // An empty std::function is dropped here, since calling one would throw when the event fires.
  if (delegate) delegates_.push_back(std::move(delegate));
  return *this;
}

bool CEventSource::operator()(void* param) {
  // A copy: a delegate may subscribe others while it runs.
  std::vector<NotifyDelegate> copy = delegates_;
  // Every delegate in the copy runs, even after one has returned false; a single false makes the
  // whole result false. With no delegates the result is true.
  bool result = true;
  for (auto& d : copy)
    if (!d(param)) result = false;
  return result;
}

QColor ToQColor(DWORD argb) {
  int a = static_cast<int>((argb >> 24) & 0xFF);
  // Alpha 0 becomes opaque, so 0x00336699 gives (51, 102, 153, 255). The value 0 would come out as
  // opaque black, so callers that treat 0 as "no colour" have to test for it before they call.
  if (a == 0) a = 255;
  return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                static_cast<int>(argb & 0xFF), a);
}

DWORD ParseColor(const std::string& text) {
  std::string t = text;
  t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }),
          t.end());
  if (t.empty()) return 0;
  bool hashForm = false;
  if (t[0] == '#') {
    t = t.substr(1);
    // Only the '#' form gets its alpha filled in below: "#336699" becomes 0xFF336699, while
    // "0x336699" stays 0x00336699 and is made opaque by ToQColor.
    hashForm = true;
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t = t.substr(2);
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(t.c_str(), &end, 16);
  // One character that is not a hex digit voids the whole text: "#33669G" gives 0, not the part
  // read so far.
  if (!end || *end != '\0') return 0;
  // "#RRGGBB" is opaque.
  if (hashForm && t.size() <= 6) v |= 0xFF000000UL;
  return static_cast<DWORD>(v);
}

namespace {
// Takes a long because strtol saturates at the limits of long; the value is clamped before it is
// narrowed to int, so a huge number ends at 1048576 instead of wrapping.
int Clamped(long v) {
  return static_cast<int>(std::clamp<long>(v, -kMaxLayoutNumber, kMaxLayoutNumber));
}

// Collects the numbers in a text and treats whatever lies between them as a separator: "10, 5;x7"
// gives 10, 5, 7. A minus sign directly before a digit belongs to the number, so "1-2" gives 1 and
// -2.
std::vector<int> ParseInts(const std::string& text) {
  std::vector<int> out;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // strtol leaves end at p when no number starts there. Stepping over one character keeps the
    // loop moving; without it the loop would never end.
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(Clamped(v));
    p = end;
  }
  return out;
}
}  // namespace

// Reads the leading number and ignores the rest: "12px" gives 12, and a text without a leading
// number gives 0.
int ParseInt(const std::string& text) { return Clamped(std::strtol(text.c_str(), nullptr, 10)); }

RECT ParseRect(const std::string& text) {
  std::vector<int> v = ParseInts(text);
  // Pads and cuts in one step: "4,8" becomes {4, 8, 0, 0}, and a fifth number is dropped.
  v.resize(4, 0);
  return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(const std::string& text) {
  std::vector<int> v = ParseInts(text);
  v.resize(2, 0);
  return SIZE{v[0], v[1]};
}

bool ParseBool(const std::string& text) { return EqualsNoCase(text, "true") || text == "1"; }

// Starts from the style's present alignment, so an axis the text does not mention keeps its value.
// `vertical` matters only for "center", which names no axis of its own. The words "wordbreak" and
// "endellipsis" can turn their flags on here but not off.
void ParseAlign(const std::string& text, TextStyle& style, bool vertical) {
  int h = style.align & Qt::AlignHorizontal_Mask;
  int v = style.align & Qt::AlignVertical_Mask;
  std::string token;
  auto apply = [&] {
    for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (token == "left")
      h = Qt::AlignLeft;
    else if (token == "right")
      h = Qt::AlignRight;
    else if (token == "center")
      (vertical ? v : h) = vertical ? Qt::AlignVCenter : Qt::AlignHCenter;
    else if (token == "top")
      v = Qt::AlignTop;
    else if (token == "bottom")
      v = Qt::AlignBottom;
    else if (token == "vcenter")
      v = Qt::AlignVCenter;
    else if (token == "wordbreak")
      style.wordBreak = true;
    else if (token == "endellipsis")
      style.endEllipsis = true;
    token.clear();
  };
  for (char c : text) {
    // Separators may follow one another: in "left | top" the extra ones apply an empty token,
    // which matches no word. Unknown words are ignored in the same way.
    if (c == ',' || c == ' ' || c == '|')
      apply();
    else
      token += c;
  }
  // No separator follows the last word, so it has to be applied here.
  apply();
  style.align = h | v;
}

void DrawTextIn(QPainter& painter, const QRect& rc, const std::string& text, const QColor& color,
                const QFont& font, const TextStyle& style, bool html) {
  if (text.empty() || rc.isEmpty()) return;
  QString s = QString::fromStdString(text);
  painter.save();
  // Intersecting keeps the clip the caller has set, such as the rounded corners from DoPaint;
  // replacing it would let text run over them.
  painter.setClipRect(rc, Qt::IntersectClip);
  if (html) {
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    // The width must be set before the height is read below, because wrapping at this width
    // decides how tall the document gets.
    doc.setTextWidth(rc.width());
    doc.setDefaultStyleSheet(QString("body { color: %1; }").arg(color.name()));
    doc.setHtml(s);
    int y = rc.top();
    int hgt = static_cast<int>(doc.size().height());
    // With a height of 40 and a document of 16 the text starts 12 below the top. A document taller
    // than the rectangle starts at the top, so its beginning stays readable and its end is
    // clipped.
    if (style.align & Qt::AlignVCenter) y = rc.top() + std::max(0, (rc.height() - hgt) / 2);
    if (style.align & Qt::AlignBottom) y = rc.bottom() - hgt;
    // The document draws from its own origin (0, 0), so the painter is moved instead of passing a
    // position.
    painter.translate(rc.left(), y);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, color);
    doc.documentLayout()->draw(&painter, ctx);
  } else {
    painter.setFont(font);
    painter.setPen(color);
    int flags = style.align;
    // Word wrap wins over the ellipsis: text is shortened only when it stays on one line. The
    // shortening measures with the same font that draws the text.
    if (style.wordBreak) {
      flags |= Qt::TextWordWrap;
    } else {
      flags |= Qt::TextSingleLine;
      if (style.endEllipsis) s = QFontMetrics(font).elidedText(s, Qt::ElideRight, rc.width());
    }
    painter.drawText(rc, flags, s);
  }
  painter.restore();
}

// Climbs from the widget to the nearest ControlWidget, so an editor nested inside one is found
// too. The window itself is still tested, but the climb stops there and does not go on into the
// widget that owns the window.
CControlUI* ControlOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* cw = dynamic_cast<ControlWidget*>(w)) return cw->control();
    if (w->isWindow()) break;
  }
  return nullptr;
}

// ---- CControlUI --------------------------------------------------------------

CControlUI::CControlUI() : alive_(std::make_shared<bool>(true)) {}

CControlUI::~CControlUI() {
  *alive_ = false;
  // The manager hears of the deletion while the members of this class still exist.
  if (manager_) manager_->ReapObjects(this);
  // widget_ is a QPointer, so it is already null if Qt deleted the widget along with its parent.
  if (widget_) {
    if (auto* cw = dynamic_cast<ControlWidget*>(widget_.data())) cw->Detach();
    widget_->hide();
    // Deletion waits for the event loop, because the control may be deleted from inside one of
    // this widget's own event handlers. Until then the detached widget finds no control and its
    // handlers do nothing with it.
    widget_->deleteLater();
  }
}

// Callers cast the result to the class they asked for, as FirstTabStop does with "Container". An
// override must therefore answer a name only with an object that really is of that class.
CControlUI* CControlUI::GetInterface(const std::string& name) {
  return EqualsNoCase(name, "Control") ? this : nullptr;
}

void CControlUI::SetText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  NotifyAccessibleChange(*this, true);
  Invalidate();
}

void CControlUI::SetToolTip(const std::string& tip) {
  tooltip_ = tip;
  if (widget_) widget_->setToolTip(QString::fromStdString(tip));
  NotifyAccessibleChange(*this, true);
}

void CControlUI::SetAccessibleName(const std::string& name) {
  accessibleName_ = name;
  NotifyAccessibleChange(*this, true);
}

void CControlUI::SetTabStop(bool tabStop) {
  tabStop_ = tabStop;
  // Before the widget exists only the flag is kept; SetManager calls this again once there is a
  // widget.
  if (!widget_ || tabStop) return;
  // A widget that hands its focus to a proxy is not the one Tab stops at, so the policy is changed
  // on the proxy. A policy without the Tab bit is left alone, so a control that takes no focus
  // does not start to take it on a click.
  QWidget* w = widget_->focusProxy() ? widget_->focusProxy() : widget_.data();
  if (w->focusPolicy() & Qt::TabFocus) w->setFocusPolicy(Qt::ClickFocus);
}

void CControlUI::SetOnAir(bool onAir) {
  onAir_ = onAir;
  Invalidate();
}

bool CControlUI::IsHiddenOnAir() const {
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->onAir_) return true;
  return false;
}

QWidget* CControlUI::CreateWidget(QWidget* parent) { return new ControlWidget(this, parent); }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  manager_ = manager;
  parent_ = parent;
  // The widget is made once and kept by later calls. If the parent offers no host, the control
  // lives on without one, which is why the setters test widget_.
  if (manager_ && !widget_) {
    QWidget* host = parent_ ? parent_->ChildHost() : manager_->GetHostWidget();
    if (host) {
      widget_ = CreateWidget(host);
      if (!tooltip_.empty()) widget_->setToolTip(QString::fromStdString(tooltip_));
      if (!mouseEnabled_) widget_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
      if (cursor_ == "hand") widget_->setCursor(Qt::PointingHandCursor);
      widget_->setEnabled(enabled_);
      // Widgets of their own (edits, combos) are named here; ours name themselves.
      if (!dynamic_cast<ControlWidget*>(widget_.data()))
        widget_->setAccessibleName(QString::fromStdString(AccessibleName(*this)));
      // The hook runs before SetTabStop because a subclass may raise the focus policy in it, and
      // "tabstop" has to have the last word. SyncWidget comes last: a new child widget stays
      // hidden until it is shown explicitly.
      OnWidgetCreated();
      SetTabStop(tabStop_);
      SyncWidget();
    }
  }
  if (manager_ && init && !inited_) {
    // Set before the calls, so that a nested SetManager from DoInit or an OnInit delegate cannot
    // start the initialisation again. With init false nothing is marked, and a later call can
    // still run it.
    inited_ = true;
    DoInit();
    OnInit(this);
  }
}

void CControlUI::SyncWidget() {
  if (!widget_) return;
  QPoint origin(0, 0);
  if (parent_) origin = QPoint(parent_->rcItem_.left, parent_->rcItem_.top);
  // rcItem_ is in window coordinates but Qt wants them relative to the parent widget. With the
  // parent at (100, 40), a control at {110, 60, 160, 80} gets the geometry (10, 20), 50 by 20.
  QRect r = ToQRect(rcItem_).translated(-origin);
  if (widget_->geometry() != r) widget_->setGeometry(r);
  bool show = IsVisible();
  // Asks about visibility relative to the parent, so a hidden window or ancestor does not make a
  // shown control look hidden.
  if (widget_->isVisibleTo(widget_->parentWidget()) == show) return;
  // The focus has to be read before setVisible, since Qt moves it away from a widget that is being
  // hidden. It may also sit in a child such as an inner editor, hence the isAncestorOf test.
  QWidget* focus = widget_->window()->focusWidget();
  const bool hadFocus = !show && focus && (focus == widget_ || widget_->isAncestorOf(focus));
  widget_->setVisible(show);
  if (hadFocus) PassFocusOn();
}

namespace {

// The widget that takes the focus for `c` when Tab reaches it, or null.
QWidget* TabStop(CControlUI* c) {
  QWidget* w = c->GetWidget();
  if (!w || !c->IsEnabled() || !w->isVisible()) return nullptr;
  QWidget* target = w->focusProxy() ? w->focusProxy() : w;
  return (target->focusPolicy() & Qt::TabFocus) && target->isEnabled() ? target : nullptr;
}

// The first tab stop in `c` and its children, in layout order.
QWidget* FirstTabStop(CControlUI* c) {
  // A hidden control rules out its whole subtree. Otherwise the control itself is tried before its
  // children, depth first.
  if (!c || !c->IsVisible()) return nullptr;
  if (QWidget* w = TabStop(c)) return w;
  if (auto* box = static_cast<CContainerUI*>(c->GetInterface("Container")))
    for (int i = 0; i < box->GetCount(); ++i)
      if (QWidget* w = FirstTabStop(box->GetItemAt(i))) return w;
  return nullptr;
}

}  // namespace

void CControlUI::PassFocusOn() {
  // Later: the controls shown in its place (the next page of a tab layout) may not be
  // shown yet. The nearest parent with a shown control gets it, else the window.
  std::vector<std::weak_ptr<bool>> alive;
  // The parents are recorded now, nearest first, each with its token, because any of them may be
  // deleted before the timer fires.
  std::vector<CControlUI*> chain;
  for (CControlUI* c = parent_; c; c = c->parent_) {
    chain.push_back(c);
    alive.push_back(c->AliveToken());
  }
  QPointer<QWidget> window = manager_ ? manager_->GetHostWidget() : nullptr;
  if (!window) return;
  // The window is the timer's context object, so the call is dropped if the window is destroyed
  // first.
  QTimer::singleShot(0, window.data(), [chain, alive, window] {
    if (!window) return;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      // The token is tested before the raw pointer is touched. A deleted parent ends the search
      // and leaves the focus where it is.
      if (alive[i].expired()) return;
      if (QWidget* w = FirstTabStop(chain[i])) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
    window->setFocus(Qt::OtherFocusReason);
  });
}

void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  // An inverted rectangle collapses to zero size at its left or top edge: left 50 and right 30
  // become 50 and 50, so widths and heights are not negative.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  rcItem_ = rc;
  // The widget is placed relative to the parent's stored rectangle, so a parent must have its own
  // position before it places its children.
  SyncWidget();
  if (needInvalidate) Invalidate();
}

void CControlUI::SetPadding(RECT rc) {
  padding_ = rc;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // A negative size is ignored and the former one stays; 0 is accepted and gives up the fixed
  // size.
  if (cx < 0) return;
  fixedWidth_ = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  fixedHeight_ = cy;
  NeedParentUpdate();
}

void CControlUI::SetFloat(bool f) {
  float_ = f;
  NeedParentUpdate();
}

void CControlUI::SetFloatPos(RECT rc) {
  floatPos_ = rc;
  // The size follows from the rectangle: "10,10,110,40" makes the control 100 by 30. This replaces
  // an earlier fixed width and height, and does not itself make the control float.
  fixedWidth_ = std::max(0, rc.right - rc.left);
  fixedHeight_ = std::max(0, rc.bottom - rc.top);
  NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) { return SIZE{fixedWidth_, fixedHeight_}; }

// The setters from here to SetTextPadding ask for a repaint but not for a new layout, as the base
// EstimateSize depends on the fixed sizes alone.
void CControlUI::SetBkColor(DWORD color) {
  bkColor_ = color;
  Invalidate();
}
void CControlUI::SetBorderColor(DWORD color) {
  borderColor_ = color;
  Invalidate();
}
void CControlUI::SetBorderSize(int size) {
  borderSize_ = std::max(0, size);
  Invalidate();
}
void CControlUI::SetBorderRound(SIZE round) {
  borderRound_ = round;
  Invalidate();
}
void CControlUI::SetBkImage(const std::string& image) {
  bkImage_ = image;
  Invalidate();
}
void CControlUI::SetFont(int id) {
  font_ = id;
  Invalidate();
}
void CControlUI::SetTextColor(DWORD color) {
  textColor_ = color;
  Invalidate();
}
void CControlUI::SetDisabledTextColor(DWORD color) {
  disabledTextColor_ = color;
  Invalidate();
}
void CControlUI::SetTextPadding(RECT rc) {
  textPadding_ = rc;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  SyncWidget();
  NeedParentUpdate();
}

// Unlike SetVisible this requests no new layout; that is left to the caller.
void CControlUI::SetInternVisible(bool visible) {
  internVisible_ = visible;
  SyncWidget();
}

void CControlUI::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_) widget_->setEnabled(enabled);
  Invalidate();
}

void CControlUI::SetMouseEnabled(bool enabled) {
  mouseEnabled_ = enabled;
  // With this attribute Qt delivers mouse events to whatever lies beneath, as if the widget and
  // its children were not there.
  if (widget_) widget_->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool CControlUI::IsFocused() const { return widget_ && widget_->hasFocus(); }

void CControlUI::SetFocus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

void CControlUI::Invalidate() {
  if (widget_) widget_->update();
}

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::NeedParentUpdate() { NeedUpdate(); }

QFont CControlUI::ResolveFont(int id) const {
  // Font ids belong to a manager, so until the control is attached every id gives the default
  // font.
  if (manager_) return manager_->GetFont(id);
  return CPaintManagerUI::GetDefaultFont();
}

// Names are matched exactly, including case, and an unknown name is ignored without notice. Values
// go through the setters where there is one, so attributes also work on a control that is already
// shown.
void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "name")
    SetName(value);
  else if (name == "text")
    SetText(value);
  else if (name == "tooltip")
    SetToolTip(value);
  else if (name == "userdata")
    SetUserData(value);
  else if (name == "tag")
    SetTag(static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
  else if (name == "pos") {
    RECT rc = ParseRect(value);
    SetFloatPos(rc);
  } else if (name == "float")
    SetFloat(ParseBool(value));
  else if (name == "width")
    SetFixedWidth(ParseInt(value));
  else if (name == "height")
    SetFixedHeight(ParseInt(value));
  else if (name == "minwidth")
    SetMinWidth(ParseInt(value));
  else if (name == "maxwidth")
    SetMaxWidth(ParseInt(value));
  else if (name == "minheight")
    SetMinHeight(ParseInt(value));
  else if (name == "maxheight")
    SetMaxHeight(ParseInt(value));
  else if (name == "padding")
    SetPadding(ParseRect(value));
  else if (name == "bkcolor")
    SetBkColor(ParseColor(value));
  else if (name == "bordercolor")
    SetBorderColor(ParseColor(value));
  else if (name == "bordersize")
    SetBorderSize(ParseInt(value));
  else if (name == "borderround")
    SetBorderRound(ParseSize(value));
  else if (name == "bkimage")
    SetBkImage(value);
  else if (name == "bkimagemode")
    bkImageMode_ = value;
  else if (name == "textcolor")
    SetTextColor(ParseColor(value));
  else if (name == "disabledtextcolor")
    SetDisabledTextColor(ParseColor(value));
  else if (name == "font")
    SetFont(ParseInt(value));
  else if (name == "align")
    ParseAlign(value, textStyle_, false);
  else if (name == "valign")
    ParseAlign(value, textStyle_, true);
  else if (name == "wordbreak" || name == "multiline")
    textStyle_.wordBreak = ParseBool(value);
  else if (name == "endellipsis")
    textStyle_.endEllipsis = ParseBool(value);
  else if (name == "textpadding")
    SetTextPadding(ParseRect(value));
  else if (name == "showhtml") {
    showHtml_ = ParseBool(value);
    Invalidate();
  } else if (name == "visible")
    SetVisible(ParseBool(value));
  else if (name == "enabled")
    SetEnabled(ParseBool(value));
  else if (name == "mouse")
    SetMouseEnabled(ParseBool(value));
  else if (name == "menu")
    SetContextMenuUsed(ParseBool(value));
  else if (name == "tabstop")
    SetTabStop(ParseBool(value));
  else if (name == "onair")
    SetOnAir(ParseBool(value));
  else if (name == "accessiblename")
    SetAccessibleName(value);
  else if (name == "cursor") {
    // Kept as well as applied, because the widget may not exist yet; SetManager then reads it
    // back.
    cursor_ = value;
    if (widget_) widget_->setCursor(value == "hand" ? Qt::PointingHandCursor : Qt::ArrowCursor);
  } else if (name == "style") {
    // Styles are looked up in the manager, so the control must be attached before this has an
    // effect. The style's entries are applied at this point, and an attribute set afterwards
    // overrides them.
    if (manager_)
      if (const std::string* list = manager_->GetStyle(value)) SetAttributeList(*list);
  }
}

void CControlUI::SetAttributeList(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  ParseAttributeList(list, pairs);
  for (const auto& [k, v] : pairs) SetAttribute(k, v);
}

void CControlUI::DoEvent(TEventUI& event) {
  // A delegate that returns false ends the handling here: no notification is sent, and
  // event.handled stays as the delegate left it.
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  switch (event.Type) {
    case UIEvent::Timer:
      if (manager_) manager_->SendNotify(this, notify::kTimer, event.wParam, event.lParam);
      break;
    case UIEvent::ContextMenu:
      if (menuUsed_ && manager_) {
        // Built by hand to carry the mouse position, which the shorter SendNotify calls do not
        // pass.
        TNotifyUI msg;
        msg.sType = notify::kMenu;
        msg.pSender = this;
        msg.ptMouse = event.ptMouse;
        manager_->SendNotify(msg);
        // The event belongs to the caller, so this write touches no member even if a menu handler
        // has deleted the control. When menus are off it stays unset, and contextMenuEvent offers
        // the event to the parent widget.
        event.handled = true;
      }
      break;
    case UIEvent::SetFocus:
      if (manager_) manager_->SendNotify(this, notify::kSetFocus);
      break;
    case UIEvent::KillFocus:
      if (manager_) manager_->SendNotify(this, notify::kKillFocus);
      break;
    case UIEvent::MouseEnter:
    case UIEvent::MouseLeave: Invalidate(); break;
    default: break;
  }
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::DoPaint(QPainter& painter, const QRect&) {
  painter.save();
  // A vertical radius of 0 takes the horizontal one, so a rounding of "8,0" gives round corners of
  // 8 by 8.
  if (borderRound_.cx > 0 || borderRound_.cy > 0) {
    QPainterPath clip;
    clip.addRoundedRect(ToQRect(rcItem_), borderRound_.cx,
                        borderRound_.cy ? borderRound_.cy : borderRound_.cx);
    painter.setClipPath(clip, Qt::IntersectClip);
  }
  // Each layer covers the one before it. The border comes after restore, outside the rounded clip,
  // so that the clip does not cut into its line.
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  painter.restore();
  PaintBorder(painter);
}

void CControlUI::PaintBkColor(QPainter& painter) {
  if (bkColor_ == 0) return;
  painter.fillRect(ToQRect(rcItem_), ToQColor(bkColor_));
}

void CControlUI::DrawImage(QPainter& painter, const std::string& file, const QRect& rc,
                           const std::string& mode) {
  if (file.empty() || rc.isEmpty()) return;
  // For a 200 by 100 image in a 100 by 100 rectangle, "center" keeps 200 by 100, "fit" gives 100
  // by 50 and "fill" gives 200 by 100. Whatever sticks out is cut by the clip. Any other mode
  // stretches the image to the rectangle.
  if (mode == "center" || mode == "fit" || mode == "fill") {
    QPixmap original = res::Image(file);
    if (original.isNull()) return;
    QSize target = original.size();
    if (mode == "fit") target = original.size().scaled(rc.size(), Qt::KeepAspectRatio);
    if (mode == "fill") target = original.size().scaled(rc.size(), Qt::KeepAspectRatioByExpanding);
    // A changed size is requested from the resources again rather than left to the painter to
    // scale.
    QPixmap pm = target == original.size() ? original : res::Image(file, target);
    QRect dst(QPoint(0, 0), target);
    dst.moveCenter(rc.center());
    painter.save();
    painter.setClipRect(rc, Qt::IntersectClip);
    painter.drawPixmap(dst, pm);
    painter.restore();
    return;
  }
  QPixmap pm = res::Image(file, rc.size());
  if (!pm.isNull()) painter.drawPixmap(rc, pm);
}

void CControlUI::PaintBkImage(QPainter& painter) {
  DrawImage(painter, bkImage_, ToQRect(rcItem_), bkImageMode_);
}

void CControlUI::PaintBorder(QPainter& painter) {
  if (borderSize_ <= 0 || borderColor_ == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, borderRound_.cx > 0);
  QPen pen(ToQColor(borderColor_));
  pen.setWidth(borderSize_);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the path moves in by half the pen's width: 1.5 on each side
  // for a border of 3. The whole line then lies within the control, and QRectF keeps the halves.
  QRectF r =
      QRectF(ToQRect(rcItem_))
          .adjusted(borderSize_ / 2.0, borderSize_ / 2.0, -borderSize_ / 2.0, -borderSize_ / 2.0);
  if (borderRound_.cx > 0)
    painter.drawRoundedRect(r, borderRound_.cx,
                            borderRound_.cy ? borderRound_.cy : borderRound_.cx);
  else
    painter.drawRect(r);
  painter.restore();
}

// ---- ControlWidget -------------------------------------------------------------

ControlWidget::ControlWidget(CControlUI* control, QWidget* parent)
    : QWidget(parent), control_(control) {
  // Plain controls take no focus; mousePressEvent relies on this to leave the focus where it is
  // when one is clicked.
  setFocusPolicy(Qt::NoFocus);
}

ControlWidget::~ControlWidget() = default;

// Reverses the shift made in paintEvent: for a control at (110, 60) the local point (5, 5) becomes
// (115, 65). Without a control the point is returned unchanged.
POINT ControlWidget::ToWindow(const QPoint& local) const {
  if (!control_) return POINT{local.x(), local.y()};
  const RECT& rc = control_->GetPos();
  return POINT{rc.left + local.x(), rc.top + local.y()};
}

int ControlWidget::VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
  }
  // Function keys are consecutive in both numberings, so F5 maps to VK_F1 + 4. For digits and
  // capital letters both use the ASCII code, so the key passes through as it is.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + (key - Qt::Key_F1);
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
  return 0;
}

bool ControlWidget::Dispatch(TEventUI& ev) {
  if (!control_) return false;
  ev.pSender = control_;
  control_->DoEvent(ev);
  // Read again after DoEvent, because a handler may have deleted the control, which detaches this
  // widget. False means there is no control any more; the widget itself still exists, as its
  // deletion is deferred.
  return control_ != nullptr;
}

void ControlWidget::paintEvent(QPaintEvent* event) {
  if (!control_) return;
  const bool capture = os::PaintingForCapture();
  // Only this widget is skipped here. Child widgets get their own paint events and reach the same
  // answer, as IsHiddenOnAir climbs through the parents.
  if (capture && control_->IsHiddenOnAir()) return;
  QPainter painter(this);
  const RECT& rc = control_->GetPos();
  // Shifts the origin so that window coordinates land in the widget: the control's top-left corner
  // falls on (0, 0). The dirty rectangle is moved the opposite way to match.
  painter.translate(-rc.left, -rc.top);
  control_->DoPaint(painter, event->rect().translated(rc.left, rc.top));
  if (!capture && keyboardFocus_ && hasFocus()) PaintFocusFrame(painter);
}

void ControlWidget::PaintFocusFrame(QPainter& painter) {
  // A ring of the room's accent inside the control's edge, lined with white so that it
  // shows on the accent's own colour too.
  const QRectF r = QRectF(ToQRect(control_->GetPos()));
  const SIZE round = control_->GetBorderRound();
  const qreal rx = round.cx, ry = round.cy ? round.cy : round.cx;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, rx > 0);
  painter.setBrush(Qt::NoBrush);
  // Two pixels wide and set in by 1, this ring fills the outer two pixels. The white line, one
  // wide and set in by 2.5, fills the third, so the two touch without overlapping. The radii
  // shrink by the same insets, down to 0, to keep the corners parallel.
  painter.setPen(QPen(QColor(0x2F, 0x80, 0xED), 2));
  painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), std::max<qreal>(rx - 1, 0),
                          std::max<qreal>(ry - 1, 0));
  painter.setPen(QPen(QColor(Qt::white), 1));
  painter.drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), std::max<qreal>(rx - 2.5, 0),
                          std::max<qreal>(ry - 2.5, 0));
  painter.restore();
}

void ControlWidget::enterEvent(QEvent*) {
  TEventUI ev;
  ev.Type = UIEvent::MouseEnter;
  Dispatch(ev);
}

void ControlWidget::leaveEvent(QEvent*) {
  TEventUI ev;
  ev.Type = UIEvent::MouseLeave;
  Dispatch(ev);
}

void ControlWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Ignoring the event lets Qt offer it to the parent widget; a left press stays accepted and
    // goes no further.
    event->ignore();
    return;
  }
  // Takes the focus before the press is dispatched, so the control handles ButtonDown with the
  // focus change already requested.
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  TEventUI ev;
  ev.Type = UIEvent::ButtonDown;
  ev.ptMouse = ToWindow(event->pos());
  Dispatch(ev);
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  TEventUI ev;
  ev.Type = UIEvent::ButtonUp;
  ev.ptMouse = ToWindow(event->pos());
  Dispatch(ev);
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  TEventUI ev;
  ev.Type = UIEvent::DblClick;
  ev.ptMouse = ToWindow(event->pos());
  Dispatch(ev);
}

void ControlWidget::mouseMoveEvent(QMouseEvent* event) {
  // Unless mouse tracking is turned on for the widget, Qt sends moves only while a button is held.
  TEventUI ev;
  ev.Type = UIEvent::MouseMove;
  ev.ptMouse = ToWindow(event->pos());
  Dispatch(ev);
}

void ControlWidget::wheelEvent(QWheelEvent* event) {
  TEventUI ev;
  ev.Type = UIEvent::ScrollWheel;
  // The delta goes through a signed integer of pointer size so that its sign survives: -120 is
  // -120 again when the receiver casts it back.
  ev.wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(event->angleDelta().y()));
  ev.ptMouse = ToWindow(event->position().toPoint());
  // A wheel turn nobody used goes on to the parent widget, so that an enclosing control can
  // scroll.
  if (!Dispatch(ev) || !ev.handled) event->ignore();
}

void ControlWidget::keyPressEvent(QKeyEvent* event) {
  TEventUI ev;
  ev.Type = UIEvent::KeyDown;
  // A key without a mapping is still dispatched, with the code 0.
  ev.wKey = VirtualKey(event->key());
  ev.wParam = static_cast<WPARAM>(ev.wKey);
  if (!Dispatch(ev) || !ev.handled) event->ignore();
}

void ControlWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The frame shows a focus the keyboard gave; a click shows where it went by itself.
  keyboardFocus_ = event->reason() != Qt::MouseFocusReason;
  update();
  TEventUI ev;
  ev.Type = UIEvent::SetFocus;
  Dispatch(ev);
}

void ControlWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Removes the frame: keyboardFocus_ keeps its value, but paintEvent also asks hasFocus.
  update();
  TEventUI ev;
  ev.Type = UIEvent::KillFocus;
  Dispatch(ev);
}

void ControlWidget::contextMenuEvent(QContextMenuEvent* event) {
  TEventUI ev;
  ev.Type = UIEvent::ContextMenu;
  ev.ptMouse = ToWindow(event->pos());
  if (!Dispatch(ev) || !ev.handled) event->ignore();
}

}  // namespace ui
