// Accessibility of the controls: every control's widget shows Qt accessibility (and so
// AT-SPI, screen readers and UI tests) a role, a name and a state, and buttons, options
// and menu items can be pressed through it.
//
// Roles by control kind: button, check box (an option; a radio button within a group),
// slider, progress bar, editable text, static text (labels and texts), list, list item,
// combo box, menu item, animation; containers are groupings. The name is the control's
// text (HTML reduced to its words), else its tooltip, else its control name. The
// application's windows include its pop-up menus while they are shown, so a walk of the
// tree from the application reaches menu items.
//
// UI thread. Installed once by the toolkit when it starts; a press asked for through
// accessibility runs at the next turn of the event loop, as a click would.
#pragma once
#include <string>

namespace ui {

class CControlUI;

void InstallAccessibility();
// The name accessibility gives the control.
std::string AccessibleName(const CControlUI& control);
// Tells accessibility that the control's name or state changed.
void NotifyAccessibleChange(CControlUI& control, bool nameChanged);

}  // namespace ui
