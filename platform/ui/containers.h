// Containers: plain (children share the inner area), vertical and horizontal layouts
// and the tab layout (one page visible).
//
// A line of children that does not fit first narrows its spacing to half, then shrinks
// the children that allow it (a "minwidth"/"minheight" below their size, or a container
// with "autocalcwidth" whose own children can shrink) in proportion to what each can give.
// "autocalcwidth" on a container makes it as wide as its children need side by side (a
// tab layout: its shown page), so a line does not keep room that no child uses.
#pragma once
#include <vector>

#include "platform/ui/control.h"

namespace ui {

class CContainerUI : public CControlUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  std::string GetClass() const override { return "ContainerUI"; }
  CControlUI* GetInterface(const std::string& name) override;

  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;
  int GetCount() const { return static_cast<int>(items_.size()); }
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  // Removes and deletes the control.
  virtual bool Remove(CControlUI* control);
  virtual bool RemoveAt(int index);
  virtual void RemoveAll();
  // Takes the control out without deleting it.
  CControlUI* Detach(CControlUI* control);
  CControlUI* FindSubControl(const std::string& name) const;

  RECT GetInset() const { return inset_; }
  void SetInset(RECT rc);
  int GetChildPadding() const { return childPadding_; }
  void SetChildPadding(int padding);
  // Alignment of children that leave room: "left", "center", "right" (horizontal),
  // "top", "vcenter", "bottom" (vertical).
  int GetChildAlign() const { return childAlign_; }
  bool IsAutoCalcWidth() const { return autoCalcWidth_; }
  // Width the children need side by side: at their sizes, or as narrow as they may get.
  virtual int ContentWidth(bool narrowest);

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetEnabled(bool enabled = true) override;
  SIZE EstimateSize(SIZE available) override;

 protected:
  RECT InnerRect() const;
  // Places a floating child relative to this container's top-left corner.
  void SetFloatPos(CControlUI* child);
  // Vertical or horizontal layout of the children that are not floating.
  void PlaceInLine(bool vertical);
  // Children a subclass lays out itself.
  const std::vector<CControlUI*>& Items() const { return items_; }
  virtual void OnItemsChanged() {}

  std::vector<CControlUI*> items_;
  RECT inset_;
  int childPadding_ = 0;
  int childAlign_ = 0;  // Qt::Alignment bits, 0: start
  bool autoCalcWidth_ = false;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override { return "VerticalLayoutUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override { return "HorizontalLayoutUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override { return "TabLayoutUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  int GetCurSel() const { return curSel_; }
  // Shows page `index` (false when there is no such page).
  virtual bool SelectItem(int index);
  bool SelectItem(CControlUI* control);
  void SetPos(RECT rc, bool needInvalidate = true) override;
  int ContentWidth(bool narrowest) override;
  void SetAttribute(const std::string& name, const std::string& value) override;

 private:
  void ShowSelected();
  int curSel_ = -1;
};

}  // namespace ui
