// The order of Tab and Shift+Tab in a window: the order of its layout. Qt orders its focus
// chain by the widgets' creation, which for a window embedded as a control (a child window
// built while the skin is read, before the controls around it) puts its controls first.
//
// UI thread. The toolkit orders every window once its controls and InitWindow are done;
// controls added later follow the chain's own order.
#pragma once

namespace ui {

class CControlUI;

// Orders the Tab stops under `root` as its layout lists them: a control's own, and for a
// control that is a window of its own, that window's Tab stops in their order. Stops that
// are not controls' (a browser view, a window placed over a control) are left where they
// are. Hidden and disabled stops are ordered too: Tab skips them while they are.
void OrderTabStops(CControlUI* root);

}  // namespace ui
