/*
 * Lists the Tab stops of a layout depth first and links neighbours in Qt's focus chain. A
 * control's own stop comes before those of its children.
 */
#include "platform/ui/tab_order.h"

#include <QWidget>
#include <vector>

#include "platform/ui/containers.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

QWidget* FocusTarget(QWidget* w) { return w && w->focusProxy() ? w->focusProxy() : w; }

bool TakesTab(const QWidget* w) { return w && (w->focusPolicy() & Qt::TabFocus); }

// The Tab stops inside a window's widget, in the order of the focus chain they are in.
void AddStopsOf(QWidget* window, std::vector<QWidget*>& stops) {
  // The chain is a ring and may pass through widgets outside this window, hence the ancestor test
  // and the stop on return.
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (window->isAncestorOf(w) && TakesTab(w)) stops.push_back(w);
}

void AddStops(CControlUI* c, std::vector<QWidget*>& stops) {
  if (!c) return;
  if (auto* window = dynamic_cast<CWindowWnd*>(c); window && window->GetNativeWidget()) {
    AddStopsOf(window->GetNativeWidget(), stops);
    // An embedded window gives its stops by its own chain, so its controls are not walked here.
    return;
  }
  if (QWidget* w = FocusTarget(c->GetWidget()); TakesTab(w)) stops.push_back(w);
  if (auto* box = static_cast<CContainerUI*>(c->GetInterface("Container")))
    for (int i = 0; i < box->GetCount(); ++i) AddStops(box->GetItemAt(i), stops);
}

}  // namespace

void OrderTabStops(CControlUI* root) {
  std::vector<QWidget*> stops;
  AddStops(root, stops);
  // Stops A, B, C become A-B, then B-C; Qt links only widgets of one top-level window.
  for (std::size_t i = 1; i < stops.size(); ++i)
    if (stops[i - 1]->window() == stops[i]->window()) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace ui
