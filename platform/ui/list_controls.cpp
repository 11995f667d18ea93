/*
 * Runs a scrolling list and a drop-down list whose elements carry an index, an owner and a
 * selected flag. Attributes starting with item go into a TListInfoUI, which the elements read back
 * through their owner to paint and measure. In the list a press or an arrow key ends in
 * SelectItem, which moves the flag and curSel_ together, scrolls and notifies; scrolling goes
 * through SetScrollPos into a new layout by SetPos. The drop-down keeps its elements as data and
 * copies their texts into a QComboBox, so its row numbers must match the element indexes.
 */
#include "platform/ui/list_controls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/ui/accessibility.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"

namespace ui {
namespace {

constexpr int kDefaultItemHeight = 30;
// Must equal the width in the bar's style sheet in OnWidgetCreated; SetPos takes it off the
// elements' width.
constexpr int kScrollBarWidth = 8;

// The first positive value wins. With itemheight 24 an element of fixed height 40 gets 40 and one
// without gets 24; with neither set it is 30. `info` may be null, for an element without an owner.
int ItemHeight(CControlUI* c, const TListInfoUI* info) {
  if (c->GetFixedHeight() > 0) return c->GetFixedHeight();
  if (info && info->itemHeight > 0) return info->itemHeight;
  return kDefaultItemHeight;
}

}  // namespace

bool TListInfoUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "itemtextpadding")
    textPadding = ParseRect(value);
  else if (name == "itemfont")
    font = ParseInt(value);
  else if (name == "itemheight")
    itemHeight = ParseInt(value);
  else if (name == "itemtextcolor")
    textColor = ParseColor(value);
  else if (name == "itemselectedtextcolor")
    selectedTextColor = ParseColor(value);
  else if (name == "itemselectedbkcolor")
    selectedBkColor = ParseColor(value);
  else if (name == "itemhotbkcolor")
    hotBkColor = ParseColor(value);
  else if (name == "itemalign") {
    TextStyle s;
    s.align = align;
    ParseAlign(value, s, false);
    align = s.align;
  } else
    return false;
  return true;
}

// ---- items ------------------------------------------------------------------

bool IListItemUI::HandleItemEvent(CControlUI* self, TEventUI& event) {
  switch (event.Type) {
    case UIEvent::ButtonDown:
      if (owner_ && self->IsEnabled()) {
        // SelectItem sends a notification whose handler may delete this element, so its life is
        // checked before `self` is used again. Pressing the element already selected sends no
        // itemselect but still sends itemclick.
        std::weak_ptr<bool> alive = self->AliveToken();
        owner_->SelectItem(index_, true);
        if (!alive.expired() && self->GetManager())
          self->GetManager()->SendNotify(self, notify::kItemClick);
      }
      return true;
    case UIEvent::MouseEnter:
    case UIEvent::MouseLeave:
      hot_ = event.Type == UIEvent::MouseEnter;
      self->Invalidate();
      return true;
    default: return false;
  }
}

// A colour of 0 counts as not set. An element both selected and hot shows the selected colour; if
// that is 0, the hot one, then its own.
DWORD IListItemUI::ItemBkColor(DWORD own) const {
  const TListInfoUI* info = owner_ ? &owner_->GetListInfo() : nullptr;
  if (info && selected_ && info->selectedBkColor) return info->selectedBkColor;
  if (info && hot_ && info->hotBkColor) return info->hotBkColor;
  return own;
}

// ---- label element ----------------------------------------------------------

CListLabelElementUI::CListLabelElementUI() { textStyle_.align = Qt::AlignLeft | Qt::AlignVCenter; }

CControlUI* CListLabelElementUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "ListLabelElement") || EqualsNoCase(name, "ListItem")) return this;
  return CLabelUI::GetInterface(name);
}

void CListLabelElementUI::Select(bool selected) {
  IListItemUI::Select(selected);
  Invalidate();
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
  SIZE sz = CLabelUI::EstimateSize(available);
  if (sz.cy <= 0) sz.cy = ItemHeight(this, owner_ ? &owner_->GetListInfo() : nullptr);
  return sz;
}

void CListLabelElementUI::DoEvent(TEventUI& event) {
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  if (HandleItemEvent(this, event)) return;
  CLabelUI::DoEvent(event);
}

void CListLabelElementUI::PaintBkColor(QPainter& painter) {
  if (DWORD c = ItemBkColor(GetBkColor())) painter.fillRect(ToQRect(GetPos()), ToQColor(c));
}

void CListLabelElementUI::PaintText(QPainter& painter) {
  const TListInfoUI* info = owner_ ? &owner_->GetListInfo() : nullptr;
  if (!info) {
    CLabelUI::PaintText(painter);
    return;
  }
  RECT rc = GetPos();
  RECT tp = info->textPadding;
  QRect r(rc.left + tp.left, rc.top + tp.top, (rc.right - rc.left) - tp.left - tp.right,
          (rc.bottom - rc.top) - tp.top - tp.bottom);
  // The list's selected colour goes first, then the element's own, then the list's normal one,
  // then black. Zero means not set at each step.
  DWORD color = selected_ && info->selectedTextColor ? info->selectedTextColor
                : GetTextColor()                     ? GetTextColor()
                : info->textColor                    ? info->textColor
                                                     : 0xFF000000;
  TextStyle style = textStyle_;
  // The alignment comes from the list even if the element has its own; a negative font on the
  // element means the list's font.
  style.align = info->align;
  int font = GetFont() >= 0 ? GetFont() : info->font;
  DrawTextIn(painter, r, GetText(), ToQColor(color), ResolveFont(font), style, showHtml_);
}

// ---- container element ------------------------------------------------------

CControlUI* CListContainerElementUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "ListContainerElement") || EqualsNoCase(name, "ListItem")) return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CListContainerElementUI::Select(bool selected) {
  IListItemUI::Select(selected);
  Invalidate();
}

SIZE CListContainerElementUI::EstimateSize(SIZE available) {
  SIZE sz = CHorizontalLayoutUI::EstimateSize(available);
  if (sz.cy <= 0) sz.cy = ItemHeight(this, owner_ ? &owner_->GetListInfo() : nullptr);
  return sz;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  if (HandleItemEvent(this, event)) return;
  CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(QPainter& painter) {
  if (DWORD c = ItemBkColor(GetBkColor())) painter.fillRect(ToQRect(GetPos()), ToQColor(c));
}

// ---- list -------------------------------------------------------------------

CListUI::CListUI() = default;

CControlUI* CListUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "List")) return this;
  return CVerticalLayoutUI::GetInterface(name);
}

void CListUI::OnWidgetCreated() {
  auto* bar = new QScrollBar(Qt::Vertical, GetWidget());
  bar->setStyleSheet(
      "QScrollBar:vertical{background:transparent;width:8px;margin:0;}"
      "QScrollBar::handle:vertical{background:#40000000;border-radius:4px;min-height:24px;}"
      "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
      "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}");
  bar->hide();
  // The lambda holds a raw `this`, so the token tells whether the control is still there. The
  // comparison with scrollPos_ ignores a value that the layout has already applied.
  std::weak_ptr<bool> alive = AliveToken();
  QObject::connect(bar, &QScrollBar::valueChanged, bar, [this, alive](int v) {
    if (!alive.expired() && v != scrollPos_) SetScrollPos(v);
  });
  scrollBar_ = bar;
}

// Renumbers the elements and finds the selection again by its flag: if element 1 is selected and
// one is inserted before it, curSel_ becomes 2. Elements that are not IListItemUI still count in
// the numbering.
void CListUI::OnItemsChanged() {
  curSel_ = -1;
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = dynamic_cast<IListItemUI*>(GetItemAt(i))) {
      item->SetOwner(this);
      item->SetIndex(i);
      if (item->IsSelected()) curSel_ = i;
    }
  }
}

void CListUI::RemoveAll() {
  CVerticalLayoutUI::RemoveAll();
  curSel_ = -1;
  scrollPos_ = 0;
}

// The flag moves before itemselect goes out with the new and the old index. Selecting the current
// element returns true without a notification; an index past the end returns false and changes
// nothing.
bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  if (index == curSel_) return true;
  if (index >= GetCount()) return false;
  int old = curSel_;
  if (old >= 0)
    if (auto* item = dynamic_cast<IListItemUI*>(GetItemAt(old))) item->Select(false);
  curSel_ = -1;
  if (index >= 0) {
    CControlUI* control = GetItemAt(index);
    auto* item = dynamic_cast<IListItemUI*>(control);
    if (!item) return false;
    curSel_ = index;
    item->Select(true);
    // Keep the selected element in view.
    RECT in = InnerRect();
    // Positions already include the scrolling, so the overlap is the distance to scroll: with the
    // view at 0 to 100 and the element at 110 to 140, scrollPos_ grows by 40.
    const RECT& rc = control->GetPos();
    if (rc.top < in.top)
      SetScrollPos(scrollPos_ - (in.top - rc.top));
    else if (rc.bottom > in.bottom)
      SetScrollPos(scrollPos_ + (rc.bottom - in.bottom));
    if (takeFocus) control->SetFocus();
  }
  if (triggerEvent && GetManager())
    GetManager()->SendNotify(this, notify::kItemSelect, static_cast<WPARAM>(curSel_), old);
  return true;
}

// Limits the position by the content height of the last layout: content 300 in a view of 100
// allows 0 to 200, so 250 becomes 200. An unchanged position costs no new layout.
void CListUI::SetScrollPos(int pos) {
  RECT in = InnerRect();
  int maxPos = std::max(0, contentHeight_ - (in.bottom - in.top));
  pos = std::max(0, std::min(pos, maxPos));
  if (pos == scrollPos_) return;
  scrollPos_ = pos;
  SetPos(GetPos(), true);
}

// Two passes: the first adds up the heights to learn whether the bar is needed, the second places
// the elements in the width that is left. Hidden elements take no space.
void CListUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT in = InnerRect();
  int viewH = in.bottom - in.top;
  std::vector<CControlUI*> flow;
  int content = 0;
  for (CControlUI* c : Items()) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT p = c->GetPadding();
    // Padding between elements counts from the second one on: three of height 30 with
    // childPadding_ 2 make 94.
    if (!flow.empty()) content += childPadding_;
    content += p.top + p.bottom + ItemHeight(c, &info_);
    flow.push_back(c);
  }
  contentHeight_ = content;
  bool needBar = content > viewH;
  int maxPos = std::max(0, content - viewH);
  // The content may have shrunk or the view grown since the last scroll, so the old position is
  // limited again.
  scrollPos_ = std::max(0, std::min(scrollPos_, maxPos));
  int width = (in.right - in.left) - (needBar ? kScrollBarWidth : 0);
  int y = in.top - scrollPos_;
  for (CControlUI* c : flow) {
    RECT p = c->GetPadding();
    int h = ItemHeight(c, &info_);
    y += p.top;
    int w = c->GetFixedWidth() > 0 ? std::min(c->GetFixedWidth(), width - p.left - p.right)
                                   : width - p.left - p.right;
    c->SetPos(RECT{in.left + p.left, y, in.left + p.left + w, y + h}, false);
    y += h + p.bottom + childPadding_;
  }
  if (scrollBar_) {
    scrollBar_->setVisible(needBar);
    if (needBar) {
      scrollBar_->setGeometry(in.right - rc.left - kScrollBarWidth, in.top - rc.top,
                              kScrollBarWidth, viewH);
      // setRange and setValue can emit valueChanged, which would call SetScrollPos and re-enter
      // this layout halfway.
      QSignalBlocker block(scrollBar_.data());
      scrollBar_->setRange(0, maxPos);
      scrollBar_->setPageStep(viewH);
      scrollBar_->setSingleStep(ItemHeight(this, &info_));
      scrollBar_->setValue(scrollPos_);
      scrollBar_->raise();
    }
  }
}

void CListUI::DoEvent(TEventUI& event) {
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  if (event.Type == UIEvent::ScrollWheel) {
    int delta = static_cast<int>(static_cast<std::intptr_t>(event.wParam));
    // One wheel notch, WHEEL_DELTA, moves three elements: 90 pixels at the default height, and
    // half a notch 45. A positive delta scrolls towards the top.
    int step = (info_.itemHeight > 0 ? info_.itemHeight : kDefaultItemHeight) * 3;
    int before = scrollPos_;
    SetScrollPos(scrollPos_ - delta * step / WHEEL_DELTA);
    // A list with content marks the wheel as handled even when it is at its end and cannot move.
    event.handled = before != scrollPos_ || contentHeight_ > 0;
    return;
  }
  if (event.Type == UIEvent::KeyDown && (event.wKey == VK_UP || event.wKey == VK_DOWN)) {
    // With nothing selected curSel_ is -1, so Down goes to 0 and Up to -2, which is refused. The
    // key counts as handled at both ends too.
    int next = curSel_ + (event.wKey == VK_UP ? -1 : 1);
    if (next >= 0 && next < GetCount()) SelectItem(next, true);
    event.handled = true;
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(const std::string& name, const std::string& value) {
  if (info_.SetAttribute(name, value)) {
    NeedUpdate();
    Invalidate();
    return;
  }
  CVerticalLayoutUI::SetAttribute(name, value);
}

// ---- combo ------------------------------------------------------------------

namespace {
class ComboBox : public QComboBox {
 public:
  ComboBox(CComboUI* owner, QWidget* parent) : QComboBox(parent), owner_(owner) {}
  void showPopup() override {
    owner_->SyncItems();
    QComboBox::showPopup();
  }

 private:
  CComboUI* owner_;
};
}  // namespace

CComboUI::CComboUI() { info_.textPadding = RECT{6, 0, 6, 0}; }

CControlUI* CComboUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Combo")) return this;
  return CContainerUI::GetInterface(name);
}

QWidget* CComboUI::CreateWidget(QWidget* parent) {
  auto* host = new ControlWidget(this, parent);
  auto* combo = new ComboBox(this, host);
  // QComboBox's default delegate does not follow style sheet rules for ::item, such as the
  // min-height in ApplyStyle; QStyledItemDelegate does.
  combo->setItemDelegate(new QStyledItemDelegate(combo));
  combo_ = combo;
  host->setFocusProxy(combo);
  return host;
}

void CComboUI::OnWidgetCreated() {
  std::weak_ptr<bool> alive = AliveToken();
  // activated comes from a choice by the user and not from setCurrentIndex, so selections made by
  // the program do not come back through here.
  QObject::connect(combo_.data(), QOverload<int>::of(&QComboBox::activated), combo_.data(),
                   [this, alive](int i) {
                     if (!alive.expired()) SelectItem(i, false, true);
                   });
  combo_->setCursor(Qt::PointingHandCursor);
  // The box and its drop-down list say what is chosen in them.
  const QString name = QString::fromStdString(AccessibleName(*this));
  combo_->setAccessibleName(name);
  combo_->view()->setAccessibleName(name);
  // Both calls do nothing while combo_ is null, so attributes and elements set before the widget
  // existed take effect here.
  ApplyStyle();
  SyncItems();
}

void CComboUI::ApplyStyle() {
  if (!combo_) return;
  QString text =
      ToQColor(GetTextColor() ? GetTextColor() : (info_.textColor ? info_.textColor : 0xFF333333))
          .name(QColor::HexArgb);
  QString sel =
      ToQColor(info_.selectedBkColor ? info_.selectedBkColor : 0xFFDCEBFB).name(QColor::HexArgb);
  // arg() fills the lowest place marker left, so the order of the calls must match %1 to %4.
  // HexArgb gives #AARRGGBB, with the alpha first.
  QString css =
      QString(
          "QComboBox{background:transparent;border:none;color:%1;padding-left:%2px;}"
          "QComboBox::drop-down{border:none;width:22px;}"
          "QComboBox QAbstractItemView{background:#FFFFFFFF;color:%1;border:1px solid #FFD0D7E2;"
          "selection-background-color:%3;selection-color:%1;outline:0;}"
          "QComboBox QAbstractItemView::item{min-height:%4px;padding-left:%2px;}")
          .arg(text)
          .arg(info_.textPadding.left)
          .arg(sel)
          .arg(info_.itemHeight > 0 ? info_.itemHeight : 26);
  if (!dropImage_.empty())
    css += QString("QComboBox::down-arrow{image:url(%1);width:10px;height:10px;}")
               .arg(QString::fromStdString(res::Resolve(dropImage_)));
  combo_->setStyleSheet(css);
  combo_->setFont(ResolveFont(GetFont()));
}

void CComboUI::SyncItems() {
  if (!combo_) return;
  // clear() and the first addItem() move the current row. The box's signals are blocked during
  // these steps, and the last line sets the row back to curSel_, where -1 shows none.
  QSignalBlocker block(combo_.data());
  combo_->clear();
  for (int i = 0; i < GetCount(); ++i)
    combo_->addItem(QString::fromStdString(GetItemAt(i)->GetText()));
  combo_->setCurrentIndex(curSel_);
}

void CComboUI::OnItemsChanged() {
  curSel_ = -1;
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = dynamic_cast<IListItemUI*>(GetItemAt(i))) {
      item->SetOwner(this);
      item->SetIndex(i);
      if (item->IsSelected()) curSel_ = i;
    }
  }
  SyncItems();
}

void CComboUI::RemoveAll() {
  CContainerUI::RemoveAll();
  curSel_ = -1;
  SyncItems();
}

bool CComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  if (index == curSel_) return true;
  if (index >= GetCount()) return false;
  int old = curSel_;
  if (old >= 0)
    if (auto* item = dynamic_cast<IListItemUI*>(GetItemAt(old))) item->Select(false);
  curSel_ = -1;
  if (index >= 0) {
    auto* item = dynamic_cast<IListItemUI*>(GetItemAt(index));
    if (!item) return false;
    curSel_ = index;
    item->Select(true);
  }
  if (combo_) {
    QSignalBlocker block(combo_.data());
    // setCurrentIndex needs a row for the new index, so a box whose row count differs from the
    // elements is rebuilt first.
    if (combo_->count() != GetCount()) SyncItems();
    combo_->setCurrentIndex(curSel_);
    if (takeFocus) combo_->setFocus();
  }
  if (triggerEvent && GetManager())
    GetManager()->SendNotify(this, notify::kItemSelect, static_cast<WPARAM>(curSel_), old);
  return true;
}

std::string CComboUI::GetText() const {
  CControlUI* item = GetItemAt(curSel_);
  return item ? item->GetText() : std::string();
}

void CComboUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  if (combo_) combo_->setGeometry(0, 0, rc.right - rc.left, rc.bottom - rc.top);
}

void CComboUI::SetEnabled(bool enabled) {
  CContainerUI::SetEnabled(enabled);
  if (combo_) combo_->setEnabled(enabled);
}

void CComboUI::SetAttribute(const std::string& name, const std::string& value) {
  if (info_.SetAttribute(name, value)) {
    ApplyStyle();
    return;
  }
  if (name == "dropimage") {
    dropImage_ = value;
    ApplyStyle();
    return;
  }
  CContainerUI::SetAttribute(name, value);
  // The base class has to store the value first, because ApplyStyle reads it back with
  // GetTextColor and GetFont.
  if (name == "textcolor" || name == "font") ApplyStyle();
}

}  // namespace ui
