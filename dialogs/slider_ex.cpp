/*
 * Shows a level as a row of label children that carry either the light or the dark picture. DoInit
 * creates the cells from the fixed width and the pitch, so the cell size and gap have to be set
 * before it runs. SetPos lays the cells out, and PaintCells swaps their pictures when the level or
 * an image changes.
 */
#include "dialogs/slider_ex.h"

#include <cstdlib>

namespace ui {

CControlUI* CSliderExUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "SliderEx")) return this;
  return CContainerUI::GetInterface(name);
}

void CSliderExUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "darkimage") {
    SetDarkImage(value);
  } else if (name == "lightimage") {
    SetLightImage(value);
  } else if (name == "stepimagesize") {
    // Two decimal numbers with one separator character between them: "6,14".
    char* end = nullptr;
    // strtol leaves end on the separator, so "6,14" gives w 6 and h 14; "6" alone leaves end on
    // the terminator and h becomes 0.
    long w = std::strtol(value.c_str(), &end, 10);
    long h = (end && *end) ? std::strtol(end + 1, nullptr, 10) : 0;
    cellSize_ = SIZE{static_cast<int>(w), static_cast<int>(h)};
  } else if (name == "stepwidth") {
    gap_ = std::atoi(value.c_str());
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CSliderExUI::SetDarkImage(const std::string& image) {
  darkImage_ = image;
  PaintCells();
  Invalidate();
}

void CSliderExUI::SetLightImage(const std::string& image) {
  lightImage_ = image;
  PaintCells();
  Invalidate();
}

void CSliderExUI::DoInit() {
  const int pitch = cellSize_.cx + gap_;
  // Guards the division below. With cells 6 wide, a gap of 4 and a fixed width of 203, the pitch
  // is 10 and 20 cells are made.
  if (pitch <= 0) return;
  cellCount_ = GetFixedWidth() / pitch;
  for (int i = 0; i < cellCount_; ++i) {
    auto* cell = new CLabelUI();
    cell->SetFloat(true);
    cell->SetMouseEnabled(false);
    cell->SetBkImage(darkImage_);
    Add(cell);
  }
}

void CSliderExUI::SetPos(RECT rc, bool needInvalidate) {
  // Cells from the left edge, centred vertically, gap pixels apart.
  const int top = (rc.top + rc.bottom - cellSize_.cy) / 2 - rc.top;
  // Cell positions are relative to the meter: for rc.top 100, rc.bottom 130 and a cell height of
  // 14, top is (230 - 14) / 2 - 100 = 8.
  int left = 0;
  for (CControlUI* cell : Items()) {
    const RECT place{left, top, left + cellSize_.cx, top + cellSize_.cy};
    const RECT now = cell->GetFloatPos();
    if (now.left != place.left || now.top != place.top || now.right != place.right ||
        now.bottom != place.bottom)
      cell->SetFloatPos(place);
    left += cellSize_.cx + gap_;
  }
  CContainerUI::SetPos(rc, needInvalidate);
}

void CSliderExUI::DoEvent(TEventUI& event) {
  const bool mouse = event.Type == UIEvent::MouseEnter || event.Type == UIEvent::MouseLeave ||
                     event.Type == UIEvent::MouseMove || event.Type == UIEvent::ButtonDown ||
                     event.Type == UIEvent::ButtonUp || event.Type == UIEvent::DblClick ||
                     event.Type == UIEvent::ContextMenu || event.Type == UIEvent::ScrollWheel;
  if (mouse && !IsMouseEnabled() && GetParent()) {
    GetParent()->DoEvent(event);
    return;
  }
  CContainerUI::DoEvent(event);
}

void CSliderExUI::SetLitCount(int n) {
  litCount_ = n;
  PaintCells();
  Invalidate();
}

void CSliderExUI::PaintCells() {
  // A level above the cell count lights the whole row, and zero or a negative one lights nothing.
  const int lit = litCount_ < cellCount_ ? litCount_ : cellCount_;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* cell = GetItemAt(i);
    if (!cell->IsVisible()) continue;
    const std::string& image = i < lit ? lightImage_ : darkImage_;
    if (cell->GetBkImage() != image) cell->SetBkImage(image);
  }
}

}  // namespace ui
