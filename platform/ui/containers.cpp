/*
 * Stores child controls, owns them and works out where each one goes. A layout pass runs from the
 * top down: SetPos records the rectangle through the base class, InnerRect takes off the inset,
 * and each visible child gets its own SetPos, which lays out its children in turn. Plain and tab
 * containers place each child separately in the inner area, while vertical and horizontal ones
 * share it out in PlaceInLine. Widths travel the other way, as EstimateSize and ContentWidth ask
 * the children. A width or height of 0 from EstimateSize means that the child has no size of its
 * own and takes the room it is given.
 */
#include "platform/ui/containers.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/paint_manager.h"

namespace ui {
namespace {

// The lower limit wins when the two conflict: Clamp(50, 80, 60) gives 80, so a minimum size beats
// a smaller maximum.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

// Returns bits for both axes, and SetAttribute masks out the axis it does not want. Words not
// listed, such as "left" and "top", give 0, which means the start edge.
int ParseChildAlign(const std::string& value) {
  if (value == "center" || value == "vcenter") return Qt::AlignCenter;
  if (value == "right" || value == "bottom") return Qt::AlignRight | Qt::AlignBottom;
  return 0;
}

// Width a child takes in a horizontal line, or the least it may be given.
int LineWidth(CControlUI* c, SIZE available, bool narrowest) {
  const int width = c->EstimateSize(available).cx;
  if (!narrowest) return width;
  // A minimum lets the child shrink to it but does not widen it here: width 120 with minimum 80
  // gives 80, width 50 gives 50. A child without a width stays at 0 because it stretches anyway.
  if (c->GetMinWidth() > 0) return width > 0 ? std::min(width, c->GetMinWidth()) : 0;
  auto* container = static_cast<CContainerUI*>(c->GetInterface("Container"));
  // Such a container can give up as much as its own children can, so the question is passed down
  // the tree.
  if (container && container->IsAutoCalcWidth())
    return std::min(width, container->ContentWidth(true));
  return width;
}

}  // namespace

CContainerUI::~CContainerUI() {
  // The list is emptied before the children are deleted, so code that runs in their destructors
  // finds no pointers to controls already gone.
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* c : items) delete c;
}

CControlUI* CContainerUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Container")) return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  // An index equal to the count appends. When this returns false, the control still belongs to the
  // caller; after success the container deletes it.
  if (!control || index < 0 || index > GetCount()) return false;
  items_.insert(items_.begin() + index, control);
  // With a manager present, the child's whole subtree is attached at once. Without one, just the
  // parent link is set, and SetManager reaches the child later when the container itself is
  // attached.
  if (GetManager())
    control->SetManager(GetManager(), this, true);
  else
    control->parent_ = this;
  OnItemsChanged();
  NeedUpdate();
  return true;
}

// Ownership goes back to the caller. Null means that the control was not a child, and nothing has
// changed.
CControlUI* CContainerUI::Detach(CControlUI* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return nullptr;
  items_.erase(it);
  OnItemsChanged();
  NeedUpdate();
  return control;
}

// Detach comes first, so OnItemsChanged runs while the control still exists and the list holds no
// deleted pointer.
bool CContainerUI::Remove(CControlUI* control) {
  if (!Detach(control)) return false;
  delete control;
  return true;
}

// A bad index turns into null, which is not in the list because AddAt refuses it, so the result is
// false. The call to the virtual Remove also lets a tab layout adjust its selection.
bool CContainerUI::RemoveAt(int index) { return Remove(GetItemAt(index)); }

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* c : items) delete c;
  OnItemsChanged();
  NeedUpdate();
}

// Searches the children in order, each with its subtree, and returns the first match.
CControlUI* CContainerUI::FindSubControl(const std::string& name) const {
  for (CControlUI* c : items_)
    if (CControlUI* found = CPaintManagerUI::FindSubControl(c, name)) return found;
  return nullptr;
}

void CContainerUI::SetInset(RECT rc) {
  inset_ = rc;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  childPadding_ = padding;
  NeedUpdate();
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // The first call passes init as false, so the container has its manager and parent before its
  // children are attached. Its own init follows after theirs.
  CControlUI::SetManager(manager, parent, false);
  // Looping over a copy keeps the iteration valid if items_ changes while a child is being set up.
  std::vector<CControlUI*> items = items_;
  for (CControlUI* c : items) c->SetManager(manager, this, init);
  if (init) CControlUI::SetManager(manager, parent, true);
}

void CContainerUI::SetEnabled(bool enabled) { CControlUI::SetEnabled(enabled); }

RECT CContainerUI::InnerRect() const {
  RECT rc = GetPos();
  rc.left += inset_.left;
  rc.top += inset_.top;
  rc.right -= inset_.right;
  rc.bottom -= inset_.bottom;
  // Insets larger than the box leave an empty area instead of a negative one. A box from 0 to 10
  // with insets of 8 on both sides gives left 8 and right 2, and right is then raised to 8.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void CContainerUI::SetFloatPos(CControlUI* child) {
  // Measured from the outer rectangle, so the inset does not move floating children. With the
  // container at (100, 50), a float position of 10,20,0,0 and a fixed size of 30 by 40, the width
  // difference is -10, the fixed size is used, and the child lands at 110,70,140,110.
  const RECT& rc = GetPos();
  RECT fp = child->GetFloatPos();
  int w = fp.right - fp.left > 0 ? fp.right - fp.left : child->GetFixedWidth();
  int h = fp.bottom - fp.top > 0 ? fp.bottom - fp.top : child->GetFixedHeight();
  child->SetPos(
      RECT{rc.left + fp.left, rc.top + fp.top, rc.left + fp.left + w, rc.top + fp.top + h}, false);
}

void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  // Must come first, because InnerRect reads the position stored here.
  CControlUI::SetPos(rc, needInvalidate);
  RECT in = InnerRect();
  int availW = in.right - in.left, availH = in.bottom - in.top;
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT p = c->GetPadding();
    RECT r{in.left + p.left, in.top + p.top, in.right - p.right, in.bottom - p.bottom};
    SIZE sz = c->EstimateSize(SIZE{availW, availH});
    // Starts from the full padded area, which a child without a size keeps. The limits are applied
    // afterwards to both cases.
    int w = r.right - r.left, h = r.bottom - r.top;
    if (sz.cx > 0) w = sz.cx;
    if (sz.cy > 0) h = sz.cy;
    w = Clamp(w, c->GetMinWidth(), c->GetMaxWidth());
    h = Clamp(h, c->GetMinHeight(), c->GetMaxHeight());
    // Room left over after sizing. In a width of 100, a child of 40 leaves 60, so centring moves
    // it by 30 and right alignment by 60.
    int spareW = (r.right - r.left) - w, spareH = (r.bottom - r.top) - h;
    if (childAlign_ & Qt::AlignHCenter) r.left += spareW / 2;
    if (childAlign_ & Qt::AlignRight) r.left += spareW;
    if (childAlign_ & Qt::AlignVCenter) r.top += spareH / 2;
    if (childAlign_ & Qt::AlignBottom) r.top += spareH;
    c->SetPos(RECT{r.left, r.top, r.left + w, r.top + h}, false);
  }
}

void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "inset")
    SetInset(ParseRect(value));
  else if (name == "childpadding")
    SetChildPadding(ParseInt(value));
  else if (name == "autocalcwidth") {
    autoCalcWidth_ = ParseBool(value);
    // The parent decides how much width this container gets, so the update has to start there.
    NeedParentUpdate();
  } else if (name == "childalign" || name == "childvalign") {
    int a = ParseChildAlign(value);
    // Each attribute replaces the bits of its own axis and keeps the other's. After
    // childalign="center" and childvalign="bottom", the children are centred horizontally and sit
    // at the bottom.
    int mask = name == "childalign" ? int(Qt::AlignHorizontal_Mask) : int(Qt::AlignVertical_Mask);
    childAlign_ = (childAlign_ & ~mask) | (a & mask);
    NeedUpdate();
  } else
    CControlUI::SetAttribute(name, value);
}

int CContainerUI::ContentWidth(bool narrowest) {
  // Children in a horizontal layout stand side by side, so their widths add up. In other
  // containers the widest child decides.
  const bool inLine = GetInterface("HorizontalLayout") != nullptr;
  const RECT& rc = GetPos();
  const SIZE available{rc.right - rc.left, rc.bottom - rc.top};
  int width = 0, shown = 0;
  for (CControlUI* c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    RECT p = c->GetPadding();
    const int w = LineWidth(c, available, narrowest) + p.left + p.right;
    width = inLine ? width + w : std::max(width, w);
    ++shown;
  }
  // Half spacing matches the furthest that Shrink will go. Three children of 50 with spacing 10
  // need 150 + 20 = 170, or 160 at the narrowest if they cannot shrink themselves.
  if (inLine && shown > 1) width += (narrowest ? childPadding_ / 2 : childPadding_) * (shown - 1);
  return width + inset_.left + inset_.right;
}

SIZE CContainerUI::EstimateSize(SIZE available) {
  SIZE sz = CControlUI::EstimateSize(available);
  // At least 1, because PlaceInLine would take a width of 0 as a request to stretch.
  if (autoCalcWidth_) sz.cx = std::max(1, ContentWidth(false));
  return sz;
}

// Takes `over` off the lengths of a line that does not fit: the spacing first, down to
// half, then each child down to its least length, in proportion to what it can give.
// Returns the spacing to use.
static int Shrink(int over, int padding, int gaps, std::vector<int>& lengths,
                  const std::vector<int>& least) {
  if (over <= 0) return padding;
  if (gaps > 0) {
    // Rounds up so that the gaps cover the whole excess where they can. With 7 over, spacing 10
    // and 2 gaps, each gap loses 4; the limit would be 5.
    const int cut = std::min(padding - padding / 2, (over + gaps - 1) / gaps);
    padding -= cut;
    over -= cut * gaps;
  }
  long spare = 0;
  // Lengths of 0 belong to stretching children, which have nothing to give.
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] > 0) spare += lengths[i] - least[i];
  if (over <= 0 || spare <= 0) return padding;
  // Capped at what the children can give, so none falls below its least length, even if the line
  // then remains too long.
  const long take = std::min<long>(over, spare);
  long taken = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] <= 0) continue;
    // Example: lengths 100 and 60, both with least 40, can give 60 and 20. For 10 over, the cuts
    // are 10*60/80 = 7 and 10*20/80 = 2, which leaves 1 for the loop below.
    const int cut = static_cast<int>(take * (lengths[i] - least[i]) / spare);
    lengths[i] -= cut;
    taken += cut;
  }
  // Hands out what the division rounded off, one unit per child. One pass is enough, since each
  // child lost less than one unit to rounding and those that lost any are still above their least
  // length.
  for (std::size_t i = 0; i < lengths.size() && taken < take; ++i)
    if (lengths[i] > 0 && lengths[i] > least[i]) {
      --lengths[i];
      ++taken;
    }
  return padding;
}

// Lays the children out along one axis: fixed sizes first, the rest shared among the
// children without a size; across the axis each child fills the space or is aligned.
void CContainerUI::PlaceInLine(bool vertical) {
  // These helpers name the two directions, so the code below serves both layouts: "along" is the
  // axis the children follow, "across" the other one.
  const auto along = [vertical](SIZE s) { return vertical ? s.cy : s.cx; };
  const auto across = [vertical](SIZE s) { return vertical ? s.cx : s.cy; };
  const auto before = [vertical](RECT p) { return vertical ? p.top : p.left; };
  const auto after = [vertical](RECT p) { return vertical ? p.bottom : p.right; };
  const auto crossBefore = [vertical](RECT p) { return vertical ? p.left : p.top; };
  const auto crossAfter = [vertical](RECT p) { return vertical ? p.right : p.bottom; };
  const auto minAlong = [vertical](CControlUI* c) {
    return vertical ? c->GetMinHeight() : c->GetMinWidth();
  };
  const auto maxAlong = [vertical](CControlUI* c) {
    return vertical ? c->GetMaxHeight() : c->GetMaxWidth();
  };
  const auto minAcross = [vertical](CControlUI* c) {
    return vertical ? c->GetMinWidth() : c->GetMinHeight();
  };
  const auto maxAcross = [vertical](CControlUI* c) {
    return vertical ? c->GetMaxWidth() : c->GetMaxHeight();
  };
  const int centreAlong = vertical ? Qt::AlignVCenter : Qt::AlignHCenter;
  const int endAlong = vertical ? Qt::AlignBottom : Qt::AlignRight;
  const int centreAcross = vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
  const int endAcross = vertical ? Qt::AlignRight : Qt::AlignBottom;

  RECT in = InnerRect();
  const SIZE avail{in.right - in.left, in.bottom - in.top};
  // Hidden and floating children are kept out, so they take neither room nor spacing in the line.
  std::vector<CControlUI*> flow;
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat())
      SetFloatPos(c);
    else
      flow.push_back(c);
  }
  // Also protects the size() - 1 below, which would wrap around for an empty list.
  if (flow.empty()) return;
  std::vector<int> lengths;
  std::vector<int> least;
  std::vector<int> widths;
  int fixedTotal = childPadding_ * static_cast<int>(flow.size() - 1);
  int stretch = 0;
  for (CControlUI* c : flow) {
    SIZE sz = c->EstimateSize(avail);
    RECT p = c->GetPadding();
    fixedTotal += before(p) + after(p);
    int length = along(sz);
    int shortest = 0;
    if (length > 0) {
      length = Clamp(length, minAlong(c), maxAlong(c));
      fixedTotal += length;
      // The least length stays above 0 for a child that has a size, because the placing loop
      // treats 0 as stretching. In a column, a child without a minimum height keeps its full
      // height.
      shortest = vertical ? (c->GetMinHeight() > 0 ? std::min(length, c->GetMinHeight()) : length)
                          : std::min(length, std::max(1, LineWidth(c, avail, true)));
    } else {
      ++stretch;
    }
    lengths.push_back(length);
    least.push_back(shortest);
    widths.push_back(across(sz));
  }
  const int gap = Shrink(fixedTotal - along(avail), childPadding_,
                         static_cast<int>(flow.size()) - 1, lengths, least);
  // Counted again, since Shrink may have changed both the lengths and the spacing.
  fixedTotal = 0;
  for (std::size_t i = 0; i < flow.size(); ++i) {
    RECT p = flow[i]->GetPadding();
    fixedTotal += before(p) + after(p) + std::max(0, lengths[i]);
  }
  fixedTotal += gap * static_cast<int>(flow.size() - 1);
  const int remain = std::max(0, along(avail) - fixedTotal);
  // The remainder of the division goes to the last stretching child: 100 left for 3 children gives
  // 33, 33 and 34.
  const int share = stretch ? remain / stretch : 0;
  const int leftover = stretch ? remain - share * stretch : 0;
  int pos = vertical ? in.top : in.left;
  // Alignment along the line matters just when nothing stretches, because a stretching child is
  // given the spare room.
  if (!stretch && (childAlign_ & centreAlong)) pos += remain / 2;
  if (!stretch && (childAlign_ & endAlong)) pos += remain;
  int seen = 0;
  for (std::size_t i = 0; i < flow.size(); ++i) {
    CControlUI* c = flow[i];
    RECT p = c->GetPadding();
    int length = lengths[i];
    if (length <= 0) {
      ++seen;
      length = Clamp(share + (seen == stretch ? leftover : 0), minAlong(c), maxAlong(c));
    }
    // The room across the line without the child's own padding. A child with no size in this
    // direction fills it; one with a size is moved within it by the alignment.
    const int full = across(avail) - crossBefore(p) - crossAfter(p);
    const int width = Clamp(widths[i] > 0 ? widths[i] : full, minAcross(c), maxAcross(c));
    int cross = (vertical ? in.left : in.top) + crossBefore(p);
    if (childAlign_ & centreAcross) cross += (full - width) / 2;
    if (childAlign_ & endAcross) cross += full - width;
    pos += before(p);
    RECT r = vertical ? RECT{cross, pos, cross + width, pos + length}
                      : RECT{pos, cross, pos + length, cross + width};
    c->SetPos(r, false);
    // The padding before the child was added above, so this moves past the child, its trailing
    // padding and one gap.
    pos += length + after(p) + gap;
  }
}

// ---- vertical ---------------------------------------------------------------

CControlUI* CVerticalLayoutUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "VerticalLayout")) return this;
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  // Calls the base control and skips CContainerUI::SetPos, which would first place every child
  // separately in the whole inner area.
  CControlUI::SetPos(rc, needInvalidate);
  PlaceInLine(true);
}

// ---- horizontal -------------------------------------------------------------

CControlUI* CHorizontalLayoutUI::GetInterface(const std::string& name) {
  // ContentWidth uses this name to tell that widths add up, so a derived row layout has to keep
  // answering to it.
  if (EqualsNoCase(name, "HorizontalLayout")) return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  PlaceInLine(false);
}

// ---- tab --------------------------------------------------------------------

CControlUI* CTabLayoutUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "TabLayout")) return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // The first page added gets selected unless "selectedid" has already chosen one. With
  // selectedid="1" the first page stays hidden and the second shows when it arrives.
  if (curSel_ < 0) curSel_ = 0;
  ShowSelected();
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  // Looked up before the removal, since the control is deleted by it.
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  // Removing a page before the current one shifts the index so that the same page stays shown:
  // current 2, remove 0, gives 1. If the current page is removed, the next one takes its index, or
  // the previous one when it was last.
  if (GetCount() == 0)
    curSel_ = -1;
  else if (index < curSel_ || curSel_ >= GetCount())
    curSel_ = std::max(0, curSel_ - 1);
  ShowSelected();
  return true;
}

void CTabLayoutUI::RemoveAll() {
  CContainerUI::RemoveAll();
  curSel_ = -1;
}

void CTabLayoutUI::ShowSelected() {
  // An index past the last page hides them all, which is the state while a preselected page has
  // yet to be added.
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetInternVisible(i == curSel_);
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == curSel_) return true;
  curSel_ = index;
  ShowSelected();
  // Hidden pages are skipped in layout, so the new page may have no up-to-date position. It has to
  // be made visible first, then placed in the unchanged rectangle.
  SetPos(GetPos(), true);
  // The automatic width follows the shown page, so switching pages can change the room this layout
  // needs.
  if (autoCalcWidth_) NeedParentUpdate();
  return true;
}

// A control that is not a page has index -1, which gives false.
bool CTabLayoutUI::SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CContainerUI::SetPos(rc, needInvalidate);
}

int CTabLayoutUI::ContentWidth(bool narrowest) {
  CControlUI* page = GetItemAt(curSel_);
  // With no page to show, just the inset needs room.
  if (!page) return inset_.left + inset_.right;
  RECT p = page->GetPadding();
  // A container page is measured by its children even when it lacks "autocalcwidth" itself. Other
  // pages are measured like a child in a row.
  auto* container = static_cast<CContainerUI*>(page->GetInterface("Container"));
  int width = container ? container->ContentWidth(narrowest)
                        : LineWidth(page, SIZE{GetWidth(), GetHeight()}, narrowest);
  return width + p.left + p.right + inset_.left + inset_.right;
}

void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    // Pages usually follow the attribute: the page shows once it is added.
    curSel_ = std::max(0, ParseInt(value));
    ShowSelected();
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace ui
