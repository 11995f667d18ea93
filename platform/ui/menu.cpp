/*
 * Runs popup menus in windows of their own, with sub-menus opened beside an item, and sends the
 * choice to the target window as a WM_MENUCLICK record. Mouse events reach an item, which calls
 * its window's ItemHovered or ItemClicked; keys reach OnKeyDown, which moves the hot item and
 * opens, chooses or closes. Open menus form a chain through parentMenu_ and subMenu_, and both
 * links must be cut before a menu is deleted. Check marks can live in a map by item name that
 * several menus share.
 */
#include "platform/ui/menu.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "platform/os/messages.h"

namespace ui {
namespace {

// The map for menus that Init is given none for. Nothing here frees it, and it must live as long
// as the menus that read it.
MenuCheckInfo* g_checkInfo = nullptr;

// `size` counts the closing zero and must be at least 1, or size - 1 wraps round. Bytes 61 C3 A9
// into size 3 start with n = 2; A9 is a continuation byte, so n becomes 1 and just the 61 is kept.
void CopyText(char* dst, std::size_t size, const std::string& src) {
  // Cut at a character boundary of the UTF-8 text.
  std::size_t n = std::min(src.size(), size - 1);
  while (n > 0 && n < src.size() && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A sub-menu's window needs controls of its own while the parent keeps the originals. Nested items
// are copied too, so deeper levels open from the copy. OnEvent handlers, colours and fonts are not
// carried over.
CMenuElementUI* CloneItem(CMenuElementUI* item) {
  auto* copy = new CMenuElementUI;
  copy->SetName(item->GetName());
  copy->SetText(item->GetText());
  copy->SetUserData(item->GetUserData());
  copy->SetChecked(item->GetChecked());
  copy->SetEnabled(item->IsEnabled());
  copy->SetVisible(item->IsVisible());
  if (item->GetFixedHeight() > 0) copy->SetFixedHeight(item->GetFixedHeight());
  for (int i = 0; i < item->GetCount(); ++i)
    if (auto* sub = dynamic_cast<CMenuElementUI*>(item->GetItemAt(i))) copy->Add(CloneItem(sub));
  return copy;
}

}  // namespace

// ---- item -------------------------------------------------------------------

CMenuElementUI::CMenuElementUI() { textStyle_.align = Qt::AlignLeft | Qt::AlignVCenter; }

CControlUI* CMenuElementUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "MenuElement")) return this;
  return CContainerUI::GetInterface(name);
}

CMenuWnd* CMenuElementUI::Menu() const {
  return GetManager() ? dynamic_cast<CMenuWnd*>(GetManager()->GetWindow()) : nullptr;
}

// An entry in the map goes before checked_. It is looked up with find, so reading adds no entry;
// an item without a name uses checked_ alone.
bool CMenuElementUI::GetChecked() const {
  if (CMenuWnd* menu = Menu(); menu && menu->CheckInfo() && !GetName().empty()) {
    auto it = menu->CheckInfo()->find(GetName());
    if (it != menu->CheckInfo()->end()) return it->second;
  }
  return checked_;
}

// TabFocus keeps a press from moving the focus to the item; Choose sets it in code.
void CMenuElementUI::OnWidgetCreated() { GetWidget()->setFocusPolicy(Qt::TabFocus); }

void CMenuElementUI::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void CMenuElementUI::SetChecked(bool checked) {
  checked_ = checked;
  if (CMenuWnd* menu = Menu(); menu && menu->CheckInfo() && !GetName().empty())
    (*menu->CheckInfo())[GetName()] = checked;
  Invalidate();
}

int CMenuElementUI::ItemTextWidth() const {
  QFontMetrics fm(ResolveFont(GetFont()));
  // Room for the tick on the left and the arrow on the right, in step with the 28 and 24 that
  // PaintText cuts off: a text of 50 asks for 106.
  return fm.horizontalAdvance(QString::fromStdString(GetText())) + 28 + 28;
}

SIZE CMenuElementUI::EstimateSize(SIZE available) {
  SIZE sz = CContainerUI::EstimateSize(available);
  if (sz.cy <= 0) {
    auto* menu = dynamic_cast<CMenuUI*>(GetParent());
    sz.cy = menu ? menu->ItemHeight() : 32;
  }
  return sz;
}

void CMenuElementUI::DoEvent(TEventUI& event) {
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  switch (event.Type) {
    case UIEvent::MouseEnter:
      if (CMenuWnd* menu = Menu()) menu->ItemHovered(this);
      SetHot(true);
      return;
    case UIEvent::MouseLeave:
      hot_ = false;
      Invalidate();
      return;
    case UIEvent::ButtonUp: {
      // The release decides, and the right and bottom edges count as outside, so letting go off
      // the item chooses nothing.
      const RECT& rc = GetPos();
      bool inside = event.ptMouse.x >= rc.left && event.ptMouse.x < rc.right &&
                    event.ptMouse.y >= rc.top && event.ptMouse.y < rc.bottom;
      if (inside && IsEnabled())
        if (CMenuWnd* menu = Menu()) menu->ItemClicked(this);
      return;
    }
    case UIEvent::ButtonDown: return;
    default: break;
  }
  CContainerUI::DoEvent(event);
}

void CMenuElementUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "checked")
    SetChecked(ParseBool(value));
  else
    CContainerUI::SetAttribute(name, value);
}

void CMenuElementUI::PaintBkColor(QPainter& painter) {
  auto* menu = dynamic_cast<CMenuUI*>(GetParent());
  if (hot_ && IsEnabled() && menu && menu->HotBkColor()) {
    painter.fillRect(ToQRect(GetPos()), ToQColor(menu->HotBkColor()));
    return;
  }
  CContainerUI::PaintBkColor(painter);
}

void CMenuElementUI::PaintText(QPainter& painter) {
  auto* menu = dynamic_cast<CMenuUI*>(GetParent());
  QRect rc = ToQRect(GetPos());
  DWORD color =
      IsEnabled()
          ? (GetTextColor() ? GetTextColor()
                            : (menu && menu->GetTextColor() ? menu->GetTextColor() : 0xFF333333))
          : 0xFFA0A0A0;
  QColor c = ToQColor(color);
  int font = GetFont() >= 0 ? GetFont() : (menu ? menu->GetFont() : -1);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (GetChecked()) {
    QPen pen(ToQColor(menu ? menu->CheckColor() : 0xFF3A8EE6), 2);
    painter.setPen(pen);
    // The tick takes 10 to 21 from the left, before the text at 28; the arrow takes 17 to 14 from
    // the right, past the text's end at 24.
    QPointF o(rc.left() + 10, rc.center().y());
    QPainterPath tick;
    tick.moveTo(o + QPointF(0, 0));
    tick.lineTo(o + QPointF(4, 4));
    tick.lineTo(o + QPointF(11, -4));
    painter.drawPath(tick);
  }
  if (HasSubMenu()) {
    painter.setPen(QPen(c, 1.5));
    QPointF a(rc.right() - 14, rc.center().y());
    painter.drawLine(a + QPointF(-3, -4), a);
    painter.drawLine(a, a + QPointF(-3, 4));
  }
  painter.restore();
  DrawTextIn(painter, rc.adjusted(28, 0, -24, 0), GetText(), c, ResolveFont(font), textStyle_,
             false);
}

// ---- menu list --------------------------------------------------------------

CMenuUI::CMenuUI() = default;

CControlUI* CMenuUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Menu")) return this;
  return CVerticalLayoutUI::GetInterface(name);
}

void CMenuUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "itemheight")
    itemHeight_ = std::max(1, ParseInt(value));
  else if (name == "hotbkcolor")
    hotBkColor_ = ParseColor(value);
  else if (name == "checkcolor")
    checkColor_ = ParseColor(value);
  else
    CVerticalLayoutUI::SetAttribute(name, value);
}

void CMenuUI::OnItemsChanged() {
  if (GetManager())
    if (auto* menu = dynamic_cast<CMenuWnd*>(GetManager()->GetWindow())) menu->ResizeMenu();
}

// ---- window -----------------------------------------------------------------

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() {
  // The links are cut on both sides first, so the sub-menu's destructor does not reach back into
  // this one.
  if (CMenuWnd* sub = subMenu_) {
    subMenu_ = nullptr;
    sub->parentMenu_ = nullptr;
    delete sub;
  }
  if (parentMenu_ && parentMenu_->subMenu_ == this) parentMenu_->subMenu_ = nullptr;
}

void CMenuWnd::SetMenuCheckInfo(MenuCheckInfo* info) { g_checkInfo = info; }
MenuCheckInfo* CMenuWnd::GetMenuCheckInfo() { return g_checkInfo; }

CMenuWnd* CMenuWnd::CreateMenu(CMenuElementUI* owner, const std::string& xml, POINT point,
                               CPaintManagerUI* mainManager, MenuCheckInfo* checkInfo,
                               DWORD alignment) {
  auto* menu = new CMenuWnd;
  menu->Init(owner, xml, point, mainManager, checkInfo, alignment);
  return menu;
}

void CMenuWnd::Init(CMenuElementUI*, const std::string& xml, POINT point,
                    CPaintManagerUI* mainManager, MenuCheckInfo* checkInfo, DWORD alignment) {
  xml_ = xml;
  point_ = point;
  alignment_ = alignment ? alignment : (eMenuAlignment_Left | eMenuAlignment_Top);
  target_ = mainManager ? mainManager->GetPaintWindow() : nullptr;
  checkInfo_ = checkInfo ? checkInfo : g_checkInfo;
  // Created with no size, since that follows from the items; ResizeMenu sets it before the window
  // is shown.
  Create(target_, "CMenuWnd", WS_POPUP, WS_EX_TOPMOST, point.x, point.y, 0, 0);
  ResizeMenu();
  ShowWindow(true, true);
}

CMenuUI* CMenuWnd::GetMenuUI() const {
  CControlUI* root = m_pm.GetRoot();
  if (auto* menu = dynamic_cast<CMenuUI*>(root)) return menu;
  if (auto* c = dynamic_cast<CContainerUI*>(root))
    for (int i = 0; i < c->GetCount(); ++i)
      if (auto* menu = dynamic_cast<CMenuUI*>(c->GetItemAt(i))) return menu;
  return nullptr;
}

// Fits the window to the visible items and places it by point_ and alignment_. Returns early until
// both the widget and the list exist, so OnItemsChanged may call it during building.
void CMenuWnd::ResizeMenu() {
  QWidget* w = GetNativeWidget();
  CMenuUI* menu = GetMenuUI();
  if (!w || !menu) return;
  RECT inset = menu->GetInset();
  int width = std::max(menu->GetFixedWidth(), 120);
  int height = inset.top + inset.bottom;
  int shown = 0;
  for (int i = 0; i < menu->GetCount(); ++i) {
    CControlUI* item = menu->GetItemAt(i);
    if (!item->IsVisible()) continue;
    if (auto* e = dynamic_cast<CMenuElementUI*>(item))
      width = std::max(width, e->ItemTextWidth() + inset.left + inset.right);
    height += item->GetFixedHeight() > 0 ? item->GetFixedHeight() : menu->ItemHeight();
    // shown++ is 0 for the first visible item, so padding counts between items: three of 32 with
    // padding 2 and insets of 4 and 4 make 108.
    if (shown++) height += menu->GetChildPadding();
  }
  height = std::max(height, inset.top + inset.bottom + 4);
  int x = point_.x, y = point_.y;
  if (alignment_ & eMenuAlignment_Right) x -= width;
  if (alignment_ & eMenuAlignment_Bottom) y -= height;
  QScreen* screen = QGuiApplication::screenAt(QPoint(point_.x, point_.y));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    QRect avail = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1: in an area from 0 to 1919 a menu 200
    // wide asked for at 1800 moves to 1720. The left limit is applied last, so a menu too wide
    // keeps its left edge on the screen.
    x = std::max(avail.left(), std::min(x, avail.right() + 1 - width));
    y = std::max(avail.top(), std::min(y, avail.bottom() + 1 - height));
  }
  w->setGeometry(x, y, width, height);
  m_pm.UpdateLayout();
}

void CMenuWnd::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  subMenu_ = nullptr;  // its window went with this one; the object is deleted below
  if (parentMenu_) {
    CMenuWnd* parent = parentMenu_;
    // Both links go before the delete, which must stay last, as no member may be used after it. A
    // menu without a parent is not deleted here.
    parentMenu_ = nullptr;
    if (parent->subMenu_ == this) parent->subMenu_ = nullptr;
    parent->subOwner_ = nullptr;
    delete this;  // sub-menus belong to their menu
  }
}

CMenuWnd* CMenuWnd::Root() {
  CMenuWnd* m = this;
  while (m->parentMenu_) m = m->parentMenu_;
  return m;
}

void CMenuWnd::CloseSubMenu() {
  if (CMenuWnd* sub = subMenu_) {
    subMenu_ = nullptr;
    subOwner_ = nullptr;
    // Without a parent the sub-menu's OnFinalMessage does not delete it, so the delete below is
    // the one that frees it.
    sub->parentMenu_ = nullptr;
    delete sub;
  }
}

void CMenuWnd::OpenSubMenu(CMenuElementUI* item) {
  // Hovering the owner again keeps its open sub-menu instead of building it anew.
  if (subOwner_ == item && subMenu_) return;
  CloseSubMenu();
  QWidget* w = GetNativeWidget();
  if (!w) return;
  const RECT& rc = item->GetPos();
  QPoint topRight = w->mapToGlobal(QPoint(rc.right, rc.top));
  auto* sub = new CMenuWnd;
  sub->parentMenu_ = this;
  sub->xml_ = xml_;
  sub->point_ = POINT{topRight.x(), topRight.y()};
  sub->alignment_ = eMenuAlignment_Left | eMenuAlignment_Top;
  sub->target_ = target_;
  sub->checkInfo_ = checkInfo_;
  subMenu_ = sub;
  subOwner_ = item;
  if (!sub->Create(GetHWND(), "CMenuWnd", WS_POPUP, WS_EX_TOPMOST, sub->point_.x, sub->point_.y, 0,
                   0))
    return;
  if (CMenuUI* list = sub->GetMenuUI()) {
    list->RemoveAll();
    for (int i = 0; i < item->GetCount(); ++i)
      if (auto* child = dynamic_cast<CMenuElementUI*>(item->GetItemAt(i)))
        list->Add(CloneItem(child));
  }
  sub->ResizeMenu();
  sub->ShowWindow(true, false);
}

// Hidden and disabled items are left out, so the keys skip them. The pointers hold until the list
// changes.
std::vector<CMenuElementUI*> CMenuWnd::Choosable() const {
  std::vector<CMenuElementUI*> items;
  if (CMenuUI* list = GetMenuUI())
    for (int i = 0; i < list->GetCount(); ++i)
      if (auto* e = dynamic_cast<CMenuElementUI*>(list->GetItemAt(i));
          e && e->IsVisible() && e->IsEnabled())
        items.push_back(e);
  return items;
}

void CMenuWnd::Choose(CMenuElementUI* item) {
  for (CMenuElementUI* e : Choosable()) e->SetHot(e == item);
  // The keyboard focus follows, so that a screen reader says the item.
  if (item && item->GetWidget()) item->GetWidget()->setFocus(Qt::TabFocusReason);
}

void CMenuWnd::ChooseFirst() {
  const auto items = Choosable();
  if (!items.empty()) Choose(items.front());
}

LRESULT CMenuWnd::OnKeyDown(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = true;
  const auto items = Choosable();
  // Stays -1 when nothing is hot: Down then goes to (-1 + 1) % n = 0, the first item, and Up to n
  // - 1, the last. With three items Down from 2 wraps to 0 and Up from 0 to 2.
  int at = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i]->IsHot()) at = static_cast<int>(i);
  const int n = static_cast<int>(items.size());
  CMenuElementUI* current = at >= 0 ? items[static_cast<std::size_t>(at)] : nullptr;
  switch (static_cast<int>(wParam)) {
    case VK_DOWN:
      if (n) Choose(items[static_cast<std::size_t>((at + 1) % n)]);
      break;
    case VK_UP:
      if (n) Choose(items[static_cast<std::size_t>(at <= 0 ? n - 1 : at - 1)]);
      break;
    case VK_HOME:
      if (n) Choose(items.front());
      break;
    case VK_END:
      if (n) Choose(items.back());
      break;
    case VK_RETURN:
    case VK_SPACE:
    case VK_RIGHT:
      if (!current) break;
      if (current->HasSubMenu()) {
        OpenSubMenu(current);
        if (subMenu_) subMenu_->ChooseFirst();
      } else if (wParam != VK_RIGHT) {
        ItemClicked(current);  // may delete this
      }
      break;
    case VK_LEFT:
      // Left closes a sub-menu but does nothing in the outermost menu, which Escape closes.
      if (!parentMenu_) break;
      [[fallthrough]];
    case VK_ESCAPE:
      if (CMenuWnd* parent = parentMenu_) {
        // Read before CloseSubMenu, which clears subOwner_ and deletes this menu. From there on
        // just the locals `parent` and `owner` may be used.
        CMenuElementUI* owner = parent->subOwner_;
        parent->CloseSubMenu();  // deletes this
        if (owner) parent->Choose(owner);
      } else {
        Close(IDCANCEL);
      }
      break;
    default: bHandled = false; break;
  }
  return 0;
}

void CMenuWnd::ItemHovered(CMenuElementUI* item) {
  for (CMenuElementUI* e : Choosable())
    if (e != item) e->SetHot(false);
  if (item->HasSubMenu())
    OpenSubMenu(item);
  else if (subMenu_)
    CloseSubMenu();
}

void CMenuWnd::ItemClicked(CMenuElementUI* item) {
  if (item->HasSubMenu()) {
    OpenSubMenu(item);
    return;
  }
  // The record is filled before Close, since closing may free the item and this menu; target_ goes
  // into a local for the same reason. bChecked is the state before the click, as nothing here
  // toggles it.
  auto cmd = std::make_unique<MenuCommand>();
  CopyText(cmd->szName, sizeof(cmd->szName), item->GetName());
  CopyText(cmd->szUserData, sizeof(cmd->szUserData), item->GetUserData());
  CopyText(cmd->szText, sizeof(cmd->szText), item->GetText());
  cmd->bChecked = item->GetChecked() ? TRUE : FALSE;
  HWND target = target_;
  CMenuWnd* root = Root();
  root->Close(IDOK);
  // Posted once the root has been told to close; without a target the record is simply freed on
  // return.
  if (target) os::PostRecord(target, WM_MENUCLICK, std::move(cmd));
}

}  // namespace ui
