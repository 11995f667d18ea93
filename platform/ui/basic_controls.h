// Label, text, button and option controls.
#pragma once
#include <string>

#include "platform/ui/control.h"

namespace ui {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  std::string GetClass() const override { return "LabelUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsShowHtml() const { return showHtml_; }
  // The text is rich text (HTML) when set.
  void SetShowHtml(bool html = true);
  void SetAutoCalcWidth(bool autoCalc) {
    autoCalcWidth_ = autoCalc;
    NeedParentUpdate();
  }
  void SetText(const std::string& text) override;
  // True ("announce"): a status the user must hear at once. A screen reader is told each
  // new text while it shows, and when it is shown, wherever its focus is (a notification).
  // Never for a text that changes by itself (a clock), nor for one that is on air.
  bool IsAnnounced() const { return announced_; }
  void SetAnnounced(bool announced) { announced_ = announced; }
  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintText(QPainter& painter) override;

 protected:
  // Colour the text is drawn in for the control's state.
  virtual DWORD CurrentTextColor() const;
  bool autoCalcWidth_ = false;
  bool announced_ = false;
};

// Takes its text, sizing, attributes and painting from the label. Its own parts are the
// constructor, the class name and the interface lookup.
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  std::string GetClass() const override { return "TextUI"; }
  CControlUI* GetInterface(const std::string& name) override;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::string GetClass() const override { return "ButtonUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  // COptionUI does not override this, so options count as interactive too.
  bool IsInteractive() const override { return true; }
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;
  void PaintBorder(QPainter& painter) override;

  // Like the other image and colour setters here, this stores the value and calls Invalidate. It
  // does not ask the parent for a new layout.
  void SetNormalImage(const std::string& v) {
    normalImage_ = v;
    Invalidate();
  }
  void SetHotImage(const std::string& v) {
    hotImage_ = v;
    Invalidate();
  }
  void SetPushedImage(const std::string& v) {
    pushedImage_ = v;
    Invalidate();
  }
  void SetDisabledImage(const std::string& v) {
    disabledImage_ = v;
    Invalidate();
  }
  void SetHotBkColor(DWORD c) {
    hotBkColor_ = c;
    Invalidate();
  }
  void SetHotTextColor(DWORD c) {
    hotTextColor_ = c;
    Invalidate();
  }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

 protected:
  void OnWidgetCreated() override;
  DWORD CurrentTextColor() const override;
  // The states as they are drawn: none of them in a capture of the window.
  bool ShowsHot() const;
  bool ShowsPushed() const;
  bool ShowsFocused() const;
  std::string normalImage_, hotImage_, pushedImage_, disabledImage_, focusedImage_, foreImage_,
      hotForeImage_;
  DWORD hotBkColor_ = 0, pushedBkColor_ = 0, disabledBkColor_ = 0;
  DWORD hotTextColor_ = 0, pushedTextColor_ = 0, focusedTextColor_ = 0, hotBorderColor_ = 0;
  bool hot_ = false, pushed_ = false;
  POINT lastPoint_;
};

// A button that also carries selected_. It overrides the background, status image and text colour
// steps, so these can depend on the selection. The border is still painted by the button.
class COptionUI : public CButtonUI {
 public:
  COptionUI() = default;
  ~COptionUI() override;
  std::string GetClass() const override { return "OptionUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

  const std::string& GetGroup() const { return group_; }
  void SetGroup(const std::string& group);
  bool IsSelected() const { return selected_; }
  // Selecting an option of a group clears the others of that group.
  virtual void Selected(bool selected, bool triggerEvent = true);
  // "click" goes out first, then the selection changes.
  bool Activate() override;

  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintBkColor(QPainter& painter) override;
  void PaintStatusImage(QPainter& painter) override;

 protected:
  DWORD CurrentTextColor() const override;
  std::string group_, selectedImage_, selectedHotImage_, selectedForeImage_;
  DWORD selectedBkColor_ = 0, selectedTextColor_ = 0, selectedHotBkColor_ = 0;
  bool selected_ = false;
};

}  // namespace ui
