// Pop-up menus: CMenuWnd shows a CMenuUI of CMenuElementUI items from a layout (such
// as "Menu.xml") at a screen point; items can be added in code, checked, and hold
// sub-menus. A click posts WM_MENUCLICK (1145) to the owner window with a MenuCommand
// record as wParam; the record belongs to the message (receivers never free it).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/ui/containers.h"
#include "platform/ui/window.h"

namespace ui {

struct MenuCommand {
  char szName[256] = {};
  char szUserData[1024] = {};
  char szText[1024] = {};
  BOOL bChecked = FALSE;
};

// Checked states by item name, kept by the window that opens the menus.
using MenuCheckInfo = std::map<std::string, bool>;

enum MenuAlignment : DWORD {
  eMenuAlignment_Left = 1 << 1,    // the menu starts at the point and grows right
  eMenuAlignment_Top = 1 << 2,     // ... and grows down
  eMenuAlignment_Right = 1 << 3,   // the menu ends at the point (grows left)
  eMenuAlignment_Bottom = 1 << 4,  // the menu ends at the point (grows up)
};

class CMenuWnd;

class CMenuElementUI : public CContainerUI {
 public:
  CMenuElementUI();
  std::string GetClass() const override { return "MenuElementUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }
  // Sub-items are shown by a sub-menu, not inside the item.
  QWidget* ChildHost() const override { return nullptr; }

  bool GetChecked() const;
  void SetChecked(bool checked = true);
  bool IsHot() const { return hot_; }
  // Shown as chosen (by the pointer or the keyboard).
  void SetHot(bool hot);
  bool HasSubMenu() const { return GetCount() > 0; }

  SIZE EstimateSize(SIZE available) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintBkColor(QPainter& painter) override;
  void PaintText(QPainter& painter) override;
  // Width the item needs for its text.
  int ItemTextWidth() const;

 protected:
  // An item takes the keyboard focus when chosen: a screen reader says it.
  void OnWidgetCreated() override;

 private:
  CMenuWnd* Menu() const;
  bool checked_ = false;
  bool hot_ = false;
};

class CMenuUI : public CVerticalLayoutUI {
 public:
  CMenuUI();
  std::string GetClass() const override { return "MenuUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  int ItemHeight() const { return itemHeight_; }
  DWORD HotBkColor() const { return hotBkColor_; }
  DWORD CheckColor() const { return checkColor_; }

 protected:
  void OnItemsChanged() override;

 private:
  int itemHeight_ = 32;
  DWORD hotBkColor_ = 0xFFEEF4FD, checkColor_ = 0xFF3A8EE6;
};

class CMenuWnd : public WindowImplBase {
 public:
  CMenuWnd();
  ~CMenuWnd() override;

  // Opens the menu of layout `xml` at the screen point for the window of
  // `mainManager` (the receiver of WM_MENUCLICK).
  void Init(CMenuElementUI* owner, const std::string& xml, POINT point,
            CPaintManagerUI* mainManager, MenuCheckInfo* checkInfo = nullptr,
            DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);
  static CMenuWnd* CreateMenu(CMenuElementUI* owner, const std::string& xml, POINT point,
                              CPaintManagerUI* mainManager, MenuCheckInfo* checkInfo = nullptr,
                              DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);
  // The check map used when Init is given none.
  static void SetMenuCheckInfo(MenuCheckInfo* info);
  static MenuCheckInfo* GetMenuCheckInfo();

  CMenuUI* GetMenuUI() const;
  MenuCheckInfo* CheckInfo() const { return checkInfo_; }
  // The sub-menu open now, or null.
  CMenuWnd* GetSubMenu() const { return subMenu_; }
  // Fits the window to its items and places it by the alignment.
  void ResizeMenu();
  // Chooses the first item, as the keyboard does (it takes the keyboard focus).
  void ChooseFirst();

  std::string GetWindowClassName() const override { return "CMenuWnd"; }
  std::string GetSkinFile() override { return xml_; }
  void OnFinalMessage(HWND hwnd) override;
  bool IsPopupWindow() const override { return true; }
  // Up and Down (Home, End) choose an item, Enter and Space press it, Right opens its
  // sub-menu, Left and Escape close this menu (a sub-menu gives the keys back to its
  // parent).
  LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // From the items.
  void ItemHovered(CMenuElementUI* item);
  void ItemClicked(CMenuElementUI* item);

 private:
  void OpenSubMenu(CMenuElementUI* item);
  // The items that can be chosen, in order, and the chosen one's place (-1: none).
  std::vector<CMenuElementUI*> Choosable() const;
  void Choose(CMenuElementUI* item);
  void CloseSubMenu();
  CMenuWnd* Root();

  std::string xml_;
  POINT point_;
  DWORD alignment_ = eMenuAlignment_Left | eMenuAlignment_Top;
  HWND target_ = nullptr;
  MenuCheckInfo* checkInfo_ = nullptr;
  CMenuWnd* parentMenu_ = nullptr;
  CMenuWnd* subMenu_ = nullptr;
  CMenuElementUI* subOwner_ = nullptr;
};

}  // namespace ui
