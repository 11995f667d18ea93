// Accessibility of the controls: every control's widget shows Qt accessibility (and so
// AT-SPI, screen readers and UI tests) a role, a name and a state, and buttons, options
// and menu items can be pressed through it.
//
// Roles by control kind: button, check box (an option; a radio button within a group),
// slider, progress bar, editable text, static text (labels and texts), list, list item,
// combo box, menu item, animation; containers are groupings; a label that announces
// ("announce") is a notification. The name is the control's accessible name, else its
// text (HTML reduced to its words), else its tooltip, else an edit's prompt; never the
// control's name. The application's windows include its pop-up menus while they are
// shown, so a walk of the tree from the application reaches menu items.
//
// Announcing: a screen reader such as Orca speaks a name change only of the control that
// has the focus. A status the user must hear wherever the focus is, is therefore a
// notification, and each new text it shows is told as that notification shown again (Qt 5
// has no event of its own for it; on AT-SPI it is state-changed:showing, which Orca
// presents with the notification's name).
//
// UI thread. Installed once by the toolkit when it starts; a press asked for through
// accessibility runs at the next turn of the event loop, as a click would.
#pragma once
#include <string>

class QWidget;

namespace ui {

class CControlUI;

void InstallAccessibility();
// The name accessibility gives the control.
std::string AccessibleName(const CControlUI& control);
// Tells accessibility that the control's name or state changed.
void NotifyAccessibleChange(CControlUI& control, bool nameChanged);
// Tells a screen reader the new text of an announcing label, when it shows one.
void AnnounceShown(CControlUI& control);
// Makes a widget of the program's own (not a control) a notification: a reader says its
// accessible name each time it is shown. Before its accessible name is set.
void MakeAnnouncing(QWidget* widget);

}  // namespace ui
