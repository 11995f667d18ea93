/*
 * Implements labels, texts, buttons and options as a chain of classes in which each handles its
 * own names, attributes and states and hands the rest to its base. Events set the hot and pushed
 * flags; a completed press calls Activate, which sends the click, after which an option changes
 * its selection. The painting methods read the same flags through the Shows methods and fall back
 * step by step to plainer colours and images. Grouped options find one another through lists kept
 * by the paint manager, so they must join and leave those lists as their group, manager or
 * lifetime changes.
 */
#include "platform/ui/basic_controls.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/os/capture_paint.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/paint_manager.h"

namespace ui {

// ---- label ------------------------------------------------------------------

CLabelUI::CLabelUI() {}

// Each class answers to its own name and then asks its base, so a button also answers to "Label".
// A new subclass has to keep that chain, or lookups by a base's name stop finding it.
CControlUI* CLabelUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Label")) return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetShowHtml(bool html) {
  showHtml_ = html;
  Invalidate();
}

void CLabelUI::SetText(const std::string& text) {
  // Compared before the base class takes the new text; afterwards the two would be equal and an
  // announcing label would stay silent. Setting the same text again announces nothing.
  const bool changed = text != GetText();
  CControlUI::SetText(text);
  if (autoCalcWidth_) NeedParentUpdate();
  if (changed && announced_) AnnounceShown(*this);
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE sz = CControlUI::EstimateSize(available);
  if (autoCalcWidth_) {
    QFontMetrics fm(ResolveFont(GetFont()));
    RECT tp = GetTextPadding();
    // Replaces only the width of the base estimate. A text 50 wide with paddings of 4 and 6 asks
    // for 50 + 4 + 6 + 2 = 62.
    sz.cx = fm.horizontalAdvance(QString::fromStdString(GetText())) + tp.left + tp.right + 2;
  }
  return sz;
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "autocalcwidth")
    SetAutoCalcWidth(ParseBool(value));
  else if (name == "announce")
    SetAnnounced(ParseBool(value));
  else
    CControlUI::SetAttribute(name, value);
}

DWORD CLabelUI::CurrentTextColor() const {
  // A colour of 0 means "not set" here and in the subclasses, so each lookup falls through to the
  // next choice and ends at an opaque grey or black.
  if (!IsEnabled()) return GetDisabledTextColor() ? GetDisabledTextColor() : 0xFFA0A0A0;
  return GetTextColor() ? GetTextColor() : 0xFF000000;
}

void CLabelUI::PaintText(QPainter& painter) {
  RECT rc = GetPos();
  RECT tp = GetTextPadding();
  // The padding is taken off both sides: a control from x 10 to 110 with paddings of 5 draws its
  // text from x 15 in a width of 90.
  QRect r(rc.left + tp.left, rc.top + tp.top, (rc.right - rc.left) - tp.left - tp.right,
          (rc.bottom - rc.top) - tp.top - tp.bottom);
  DrawTextIn(painter, r, GetText(), ToQColor(CurrentTextColor()), ResolveFont(GetFont()),
             textStyle_, showHtml_);
}

CTextUI::CTextUI() {
  textStyle_.wordBreak = true;
  textStyle_.align = Qt::AlignLeft | Qt::AlignTop;
}

CControlUI* CTextUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Text")) return this;
  return CLabelUI::GetInterface(name);
}

// ---- button -----------------------------------------------------------------

CButtonUI::CButtonUI() { textStyle_.align = Qt::AlignCenter; }

CControlUI* CButtonUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Button")) return this;
  return CLabelUI::GetInterface(name);
}

void CButtonUI::OnWidgetCreated() {
  // Strong focus lets both Tab and a click focus the button, which it needs to get the Return and
  // Space keys handled in DoEvent. Set here because the constructor has no widget yet.
  GetWidget()->setFocusPolicy(Qt::StrongFocus);
  GetWidget()->setCursor(Qt::PointingHandCursor);
}

// A capture shows the button at rest: no pointer over it, no press, no focus.
bool CButtonUI::ShowsHot() const { return hot_ && !os::PaintingForCapture(); }
bool CButtonUI::ShowsPushed() const { return pushed_ && !os::PaintingForCapture(); }
bool CButtonUI::ShowsFocused() const { return IsFocused() && !os::PaintingForCapture(); }

bool CButtonUI::Activate() {
  // A refusal by the base stops the press before any click is sent. Without a manager the press
  // still counts as done, but no one is notified. The message carries lastPoint_, so DoEvent sets
  // that before it calls here.
  if (!CControlUI::Activate()) return false;
  if (GetManager()) {
    TNotifyUI msg;
    msg.sType = notify::kClick;
    msg.pSender = this;
    msg.ptMouse = lastPoint_;
    GetManager()->SendNotify(msg);
  }
  return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
  // A handler attached to OnEvent sees the event first; when it returns false, the button does
  // nothing more with it.
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  switch (event.Type) {
    case UIEvent::ButtonDown:
    // Qt delivers the second press of a quick pair as a double click instead of a press. Without
    // this case its release would find pushed_ false and the second click would be lost.
    case UIEvent::DblClick:
      pushed_ = true;
      Invalidate();
      return;
    case UIEvent::ButtonUp: {
      // Kept before the flag is cleared, since a release counts as a click only if the press began
      // on this button.
      bool wasPushed = pushed_;
      pushed_ = false;
      Invalidate();
      const RECT& rc = GetPos();
      // Right and bottom edges are outside: in a control from 0 to 100, x 99 clicks and x 100 does
      // not.
      bool inside = event.ptMouse.x >= rc.left && event.ptMouse.x < rc.right &&
                    event.ptMouse.y >= rc.top && event.ptMouse.y < rc.bottom;
      lastPoint_ = event.ptMouse;
      // Comes last because a click handler may destroy the button; no member may be touched after
      // it.
      if (wasPushed && inside) Activate();
      return;
    }
    case UIEvent::MouseEnter:
      hot_ = true;
      Invalidate();
      return;
    case UIEvent::MouseLeave:
      // pushed_ stays set, so a press dragged out and back in still clicks when released inside,
      // while a release outside only clears it.
      hot_ = false;
      Invalidate();
      return;
    case UIEvent::KeyDown:
      if (event.wKey == VK_RETURN || event.wKey == VK_SPACE) {
        event.handled = true;
        const RECT& rc = GetPos();
        // A key has no pointer position, so the click reports the middle of the control: edges 10
        // and 30 give 20.
        lastPoint_ = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        Activate();
        return;
      }
      break;
    default: break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "normalimage")
    normalImage_ = value;
  else if (name == "hotimage")
    hotImage_ = value;
  else if (name == "pushedimage")
    pushedImage_ = value;
  else if (name == "disabledimage")
    disabledImage_ = value;
  else if (name == "focusedimage")
    focusedImage_ = value;
  else if (name == "foreimage")
    foreImage_ = value;
  else if (name == "hotforeimage")
    hotForeImage_ = value;
  else if (name == "hotbkcolor")
    hotBkColor_ = ParseColor(value);
  else if (name == "pushedbkcolor")
    pushedBkColor_ = ParseColor(value);
  else if (name == "disabledbkcolor")
    disabledBkColor_ = ParseColor(value);
  else if (name == "hottextcolor")
    hotTextColor_ = ParseColor(value);
  else if (name == "pushedtextcolor")
    pushedTextColor_ = ParseColor(value);
  else if (name == "focusedtextcolor")
    focusedTextColor_ = ParseColor(value);
  else if (name == "hotbordercolor")
    hotBorderColor_ = ParseColor(value);
  else {
    // Names the button does not know go to the label, and the return skips the repaint below,
    // which is for the button's own attributes.
    CLabelUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

DWORD CButtonUI::CurrentTextColor() const {
  if (IsEnabled()) {
    // Pushed wins over hot and hot over focused, but only where a colour is set: a pushed button
    // with just a hot colour shows the hot one while the pointer is over it.
    if (ShowsPushed() && pushedTextColor_) return pushedTextColor_;
    if (ShowsHot() && hotTextColor_) return hotTextColor_;
    if (ShowsFocused() && focusedTextColor_) return focusedTextColor_;
  }
  return CLabelUI::CurrentTextColor();
}

void CButtonUI::PaintBkColor(QPainter& painter) {
  DWORD c = GetBkColor();
  if (!IsEnabled() && disabledBkColor_)
    c = disabledBkColor_;
  else if (IsEnabled() && ShowsPushed() && pushedBkColor_)
    c = pushedBkColor_;
  else if (IsEnabled() && ShowsHot() && hotBkColor_)
    c = hotBkColor_;
  if (c) painter.fillRect(ToQRect(GetPos()), ToQColor(c));
}

void CButtonUI::PaintStatusImage(QPainter& painter) {
  // The normal image stays the choice unless a state has an image of its own, so a layout need
  // give only the images that differ.
  const std::string* img = &normalImage_;
  if (!IsEnabled() && !disabledImage_.empty())
    img = &disabledImage_;
  else if (IsEnabled() && ShowsPushed() && !pushedImage_.empty())
    img = &pushedImage_;
  else if (IsEnabled() && ShowsHot() && !hotImage_.empty())
    img = &hotImage_;
  else if (ShowsFocused() && !focusedImage_.empty())
    img = &focusedImage_;
  QRect rc = ToQRect(GetPos());
  DrawImage(painter, *img, rc, bkImageMode_);
  const std::string& fore = (ShowsHot() && !hotForeImage_.empty()) ? hotForeImage_ : foreImage_;
  DrawImage(painter, fore, rc, "center");
}

void CButtonUI::PaintBorder(QPainter& painter) {
  if (ShowsHot() && hotBorderColor_ && IsEnabled()) {
    DWORD saved = GetBorderColor();
    int size = GetBorderSize() ? GetBorderSize() : 1;
    QPen pen(ToQColor(hotBorderColor_));
    pen.setWidth(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, GetBorderRound().cx > 0);
    painter.setPen(pen);
    // A pen draws centred on its path, so the rectangle moves in by half the width to keep the
    // border inside the control: 1 on each side for a width of 2.
    QRectF r = QRectF(ToQRect(GetPos())).adjusted(size / 2.0, size / 2.0, -size / 2.0, -size / 2.0);
    if (GetBorderRound().cx > 0)
      painter.drawRoundedRect(r, GetBorderRound().cx,
                              GetBorderRound().cy ? GetBorderRound().cy : GetBorderRound().cx);
    else
      painter.drawRect(r);
    painter.restore();
    (void)saved;
    return;
  }
  CLabelUI::PaintBorder(painter);
}

// ---- option -----------------------------------------------------------------

COptionUI::~COptionUI() {
  // The group's list holds plain pointers, so the option must take itself out before it is gone.
  if (GetManager() && !group_.empty()) GetManager()->RemoveOptionGroup(group_, this);
}

CControlUI* COptionUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Option")) return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
  // A group set before there was a manager could not be registered then; it is done here. The flag
  // is cleared first because Selected returns at once when nothing changes, and the other members
  // would not be cleared. No event is sent.
  if (manager && !group_.empty()) {
    manager->AddOptionGroup(group_, this);
    if (selected_) {
      // Only one selected option per group.
      selected_ = false;
      Selected(true, false);
    }
  }
}

void COptionUI::SetGroup(const std::string& group) {
  if (group == group_) return;
  // Has to leave the old group while group_ still holds its name.
  if (GetManager() && !group_.empty()) GetManager()->RemoveOptionGroup(group_, this);
  group_ = group;
  if (GetManager() && !group_.empty()) GetManager()->AddOptionGroup(group_, this);
}

void COptionUI::Selected(bool selected, bool triggerEvent) {
  // Also ends the recursion below: members already clear return here, and one being cleared never
  // enters the loop.
  if (selected_ == selected) return;
  selected_ = selected;
  NotifyAccessibleChange(*this, false);
  Invalidate();
  // Notification handlers may destroy this option, so the token is checked before any member is
  // used again.
  std::weak_ptr<bool> alive = AliveToken();
  if (selected_ && GetManager() && !group_.empty()) {
    if (const auto* members = GetManager()->GetOptionGroup(group_)) {
      // A copy, since handlers run by the nested calls may change the group's list during the
      // walk. Members that lose the selection notify before this option does.
      std::vector<COptionUI*> copy = *members;
      for (COptionUI* o : copy)
        if (o != this) o->Selected(false, triggerEvent);
    }
  }
  if (alive.expired()) return;
  if (triggerEvent && GetManager()) GetManager()->SendNotify(this, notify::kSelectChanged);
}

bool COptionUI::Activate() {
  std::weak_ptr<bool> alive = AliveToken();
  if (!CButtonUI::Activate()) return false;
  if (alive.expired()) return true;
  // Pressing the selected option of a group leaves it selected and sends no change; an option
  // without a group toggles on each press.
  if (!group_.empty())
    Selected(true);
  else
    Selected(!selected_);
  return true;
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "group")
    SetGroup(value);
  else if (name == "selected")
    Selected(ParseBool(value), false);
  else if (name == "selectedimage")
    selectedImage_ = value;
  else if (name == "selectedhotimage")
    selectedHotImage_ = value;
  else if (name == "selectedforeimage")
    selectedForeImage_ = value;
  else if (name == "selectedbkcolor")
    selectedBkColor_ = ParseColor(value);
  else if (name == "selectedhotbkcolor")
    selectedHotBkColor_ = ParseColor(value);
  else if (name == "selectedtextcolor")
    selectedTextColor_ = ParseColor(value);
  else {
    CButtonUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

DWORD COptionUI::CurrentTextColor() const {
  // The selected colour goes ahead of the button's pushed, hot and focused colours, but a disabled
  // option keeps the disabled one.
  if (selected_ && selectedTextColor_ && IsEnabled()) return selectedTextColor_;
  return CButtonUI::CurrentTextColor();
}

void COptionUI::PaintBkColor(QPainter& painter) {
  if (selected_) {
    DWORD c = (ShowsHot() && selectedHotBkColor_) ? selectedHotBkColor_ : selectedBkColor_;
    if (c) {
      painter.fillRect(ToQRect(GetPos()), ToQColor(c));
      return;
    }
  }
  CButtonUI::PaintBkColor(painter);
}

void COptionUI::PaintStatusImage(QPainter& painter) {
  // Either selected image is enough to replace the button's whole set, its foreground image
  // included.
  if (selected_ && (!selectedImage_.empty() || !selectedForeImage_.empty())) {
    QRect rc = ToQRect(GetPos());
    const std::string& img =
        (ShowsHot() && !selectedHotImage_.empty()) ? selectedHotImage_ : selectedImage_;
    DrawImage(painter, img, rc, bkImageMode_);
    DrawImage(painter, selectedForeImage_, rc, "center");
    return;
  }
  CButtonUI::PaintStatusImage(painter);
}

}  // namespace ui
