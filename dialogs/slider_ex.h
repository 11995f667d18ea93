// CSliderExUI: the audio test's level meter, a row of small cells of which the first n
// show the "lit" image and the others the "dark" one. Layout element "SliderEx"; the
// program registers the class with the control factory before the first window.
//
// Attributes: "darkimage", "lightimage" (cell pictures), "stepimagesize" ("w,h" of a
// cell), "stepwidth" (gap in pixels); the cell count is the fixed width divided by cell
// width + gap, fixed when the toolkit initialises the control. UI thread only; the cells
// are children of the meter and go with it.
#pragma once
#include <string>

#include "platform/ui/ui.h"

namespace ui {

class CSliderExUI : public CContainerUI {
 public:
  CSliderExUI() = default;

  std::string GetClass() const override { return "SliderExUI"; }
  CControlUI* GetInterface(const std::string& name) override;

  void SetAttribute(const std::string& name, const std::string& value) override;
  void DoInit() override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoEvent(TEventUI& event) override;

  void SetDarkImage(const std::string& image);
  void SetLightImage(const std::string& image);
  const std::string& GetLightImage() const { return lightImage_; }
  SIZE GetStepImageSize() const { return cellSize_; }
  int GetStepWidth() const { return gap_; }
  int GetCellCount() const { return cellCount_; }
  int GetLitCount() const { return litCount_; }
  // The first min(n, cell count) visible cells show the lit image, the others the dark one.
  void SetLitCount(int n);

 private:
  void PaintCells();

  std::string darkImage_, lightImage_;
  SIZE cellSize_{1, 1};
  int gap_ = 1;
  int cellCount_ = 0;
  int litCount_ = 0;
};

}  // namespace ui
