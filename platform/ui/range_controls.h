// Progress bar, slider and animated picture.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/basic_controls.h"

class QMovie;

namespace ui {

// Keeps min_, max_ and value_ as one state: by default the range is 0 to 100 and the value 0. The
// slider below inherits all three, so a change to the range rules here reaches it too.
class CProgressUI : public CLabelUI {
 public:
  CProgressUI();
  std::string GetClass() const override { return "ProgressUI"; }
  CControlUI* GetInterface(const std::string& name) override;

  bool IsHorizontal() const { return horizontal_; }
  void SetHorizontal(bool horizontal = true);
  int GetMinValue() const { return min_; }
  void SetMinValue(int min);
  int GetMaxValue() const { return max_; }
  void SetMaxValue(int max);
  int GetValue() const { return value_; }
  // Clamped to the range; no notification (accessibility is told of a changed value).
  virtual void SetValue(int value);
  DWORD GetForeColor() const { return foreColor_; }
  void SetForeColor(DWORD color) {
    foreColor_ = color;
    Invalidate();
  }
  void SetForeImage(const std::string& image) {
    foreImage_ = image;
    Invalidate();
  }

  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(QPainter& painter) override;

 protected:
  // The filled part of the bar.
  QRect FilledRect() const;
  bool horizontal_ = true;
  int min_ = 0, max_ = 100, value_ = 0;
  DWORD foreColor_ = 0;
  std::string foreImage_;
};

// A progress bar the user can set: range, value and direction come from the base, and the slider
// adds the thumb, the groove and mouse input.
class CSliderUI : public CProgressUI {
 public:
  CSliderUI();
  std::string GetClass() const override { return "SliderUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  // Keeps a press on the slider from moving the window: WindowImplBase::IsInteractiveAt finds it,
  // so the spot no longer counts as caption.
  bool IsInteractive() const override { return true; }

  int GetChangeStep() const { return step_; }
  // Zero and negative steps become 1, so SetChangeStep(-5) stores 1 and a step still moves the
  // value.
  void SetChangeStep(int step) { step_ = step > 0 ? step : 1; }
  SIZE GetThumbSize() const { return thumbSize_; }
  void SetThumbSize(SIZE size) {
    thumbSize_ = size;
    Invalidate();
  }
  RECT GetThumbRect() const;
  // While the thumb is held by the mouse (the value is told when it is let go).
  bool IsDragging() const { return dragging_; }

  void DoEvent(TEventUI& event) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;

 protected:
  void OnWidgetCreated() override;

 private:
  int ValueAt(POINT pt) const;
  int step_ = 1;
  SIZE thumbSize_{14, 14};
  DWORD thumbColor_ = 0xFFFFFFFF, thumbBorderColor_ = 0xFF3A8EE6, grooveColor_ = 0;
  std::string thumbImage_, thumbHotImage_;
  int grooveHeight_ = 4;
  bool dragging_ = false, hot_ = false;
};

// Plays an animated picture (GIF) given as "bkimage".
class CGifAnimUI : public CControlUI {
 public:
  CGifAnimUI();
  // Declared here and defined where QMovie is a complete type, since the unique_ptr has to delete
  // it and this header only forward-declares the class.
  ~CGifAnimUI() override;
  std::string GetClass() const override { return "GifAnimUI"; }
  CControlUI* GetInterface(const std::string& name) override;

  void PlayGif();
  void PauseGif();
  void StopGif();
  bool IsPlaying() const;
  // Just stores the flag; a movie that is already running or stopped stays as it is.
  void SetAutoPlay(bool autoPlay) { autoPlay_ = autoPlay; }
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void DoInit() override;
  void PaintBkImage(QPainter& painter) override;

 private:
  void LoadMovie();
  // Owned by the control and null until a movie has been created.
  std::unique_ptr<QMovie> movie_;
  bool autoPlay_ = true;
};

}  // namespace ui
