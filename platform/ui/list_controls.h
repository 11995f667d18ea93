// Lists and drop-down lists with their elements.
#pragma once
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <string>

#include "platform/ui/basic_controls.h"
#include "platform/ui/containers.h"

namespace ui {

// How a list draws its elements (attributes item... of List and Combo).
struct TListInfoUI {
  RECT textPadding{4, 0, 4, 0};
  int font = -1;
  int itemHeight = 0;
  DWORD textColor = 0, selectedTextColor = 0, selectedBkColor = 0xFFDCEBFB, hotBkColor = 0xFFF0F5FB;
  int align = Qt::AlignLeft | Qt::AlignVCenter;
  // Applies an "item..." attribute; false when the name is not one.
  bool SetAttribute(const std::string& name, const std::string& value);
};

class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual int GetCurSel() const = 0;
  // Selects element `index` (-1: none); sends "itemselect" when it changed and
  // triggerEvent is set.
  virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
  virtual const TListInfoUI& GetListInfo() const = 0;
  virtual CPaintManagerUI* OwnerManager() const = 0;
};

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  int GetIndex() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  IListOwnerUI* GetOwner() const { return owner_; }
  void SetOwner(IListOwnerUI* owner) { owner_ = owner; }
  bool IsSelected() const { return selected_; }
  virtual void Select(bool selected = true) { selected_ = selected; }

 protected:
  // Selection by a press and hover of the item control `self`; true when the event
  // was handled here.
  bool HandleItemEvent(CControlUI* self, TEventUI& event);
  // The background: the list's selected or hot colour, else the item's own.
  DWORD ItemBkColor(DWORD own) const;

  int index_ = -1;
  IListOwnerUI* owner_ = nullptr;
  bool selected_ = false;
  bool hot_ = false;
};

class CListLabelElementUI : public CLabelUI, public IListItemUI {
 public:
  CListLabelElementUI();
  std::string GetClass() const override { return "ListLabelElementUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }
  void Select(bool selected = true) override;
  void DoEvent(TEventUI& event) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintBkColor(QPainter& painter) override;
  void PaintText(QPainter& painter) override;
};

// An element holding controls of its own, laid out in a row.
class CListContainerElementUI : public CHorizontalLayoutUI, public IListItemUI {
 public:
  std::string GetClass() const override { return "ListContainerElementUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  void Select(bool selected = true) override;
  void DoEvent(TEventUI& event) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintBkColor(QPainter& painter) override;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
 public:
  CListUI();
  std::string GetClass() const override { return "ListUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }

  int GetCurSel() const override { return curSel_; }
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
  const TListInfoUI& GetListInfo() const override { return info_; }
  CPaintManagerUI* OwnerManager() const override { return GetManager(); }
  void RemoveAll() override;

  int GetScrollPos() const { return scrollPos_; }
  void SetScrollPos(int pos);
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  void OnItemsChanged() override;
  void OnWidgetCreated() override;

 private:
  TListInfoUI info_;
  int curSel_ = -1;
  int scrollPos_ = 0;
  int contentHeight_ = 0;
  QPointer<QScrollBar> scrollBar_;
};

class CComboUI : public CContainerUI, public IListOwnerUI {
 public:
  CComboUI();
  std::string GetClass() const override { return "ComboUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }

  // Elements are data for the drop-down list: they have no widgets of their own.
  QWidget* ChildHost() const override { return nullptr; }
  int GetCurSel() const override { return curSel_; }
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
  const TListInfoUI& GetListInfo() const override { return info_; }
  CPaintManagerUI* OwnerManager() const override { return GetManager(); }
  std::string GetText() const override;
  void RemoveAll() override;

  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetEnabled(bool enabled = true) override;
  QComboBox* GetComboBox() const { return combo_.data(); }
  // Refreshes the drop-down's texts from the elements.
  void SyncItems();

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void OnWidgetCreated() override;
  void OnItemsChanged() override;

 private:
  void ApplyStyle();
  TListInfoUI info_;
  int curSel_ = -1;
  std::string dropImage_;
  QPointer<QComboBox> combo_;
};

}  // namespace ui
