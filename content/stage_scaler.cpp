/*
 * Resizes a control tree by remembering its unscaled metrics and fonts once and deriving each new
 * scale from those. Capture must run before Apply, which does nothing without it, and the captured
 * controls must still exist whenever Apply runs, as they are held by plain pointer. Working from
 * the captured values keeps rounding from piling up: a width of 5 becomes 3 at 0.5 and 5 again at
 * 1.
 */
#include "content/stage_scaler.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Font ids a layout may declare.
constexpr int kFontIds = 32;

// Rounds to nearest, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int Scaled(int v, double s) { return static_cast<int>(std::lround(v * s)); }
RECT Scaled(const RECT& r, double s) {
  return RECT{Scaled(r.left, s), Scaled(r.top, s), Scaled(r.right, s), Scaled(r.bottom, s)};
}

}  // namespace

void StageScaler::Capture(ui::CPaintManagerUI& pm, std::vector<ui::CControlUI*> skip) {
  pm_ = &pm;
  controls_.clear();
  fonts_.clear();
  for (int id = 0; id < kFontIds; ++id) fonts_[id] = pm.GetFont(id);
  Walk(pm.GetRoot(), skip);
}

void StageScaler::Walk(ui::CControlUI* control, const std::vector<ui::CControlUI*>& skip) {
  if (!control) return;
  auto* container = dynamic_cast<ui::CContainerUI*>(control->GetInterface("Container"));
  // A skipped control is only left unrecorded; its children are still walked and scaled unless
  // they are listed too.
  if (std::find(skip.begin(), skip.end(), control) == skip.end()) {
    Metrics m;
    m.control = control;
    m.width = control->GetFixedWidth();
    m.height = control->GetFixedHeight();
    m.padding = control->GetPadding();
    m.textPadding = control->GetTextPadding();
    m.font = control->GetFont();
    if (container) {
      m.container = true;
      m.inset = container->GetInset();
      m.childPadding = container->GetChildPadding();
    }
    controls_.push_back(m);
  }
  if (container)
    for (int i = 0; i < container->GetCount(); ++i) Walk(container->GetItemAt(i), skip);
}

void StageScaler::Apply(double scale) {
  if (!pm_ || scale <= 0 || std::fabs(scale - scale_) < 1e-6) return;
  scale_ = scale;
  // Fonts are replaced before the controls are visited, so that setting the font attribute below
  // picks up the new size.
  for (const auto& [id, base] : fonts_) {
    QFont f = base;
    // A QFont is sized in pixels or in points, and the unused measure reads -1; scaling the one in
    // use keeps the font's unit.
    if (base.pixelSize() > 0)
      f.setPixelSize(std::max(1, Scaled(base.pixelSize(), scale)));
    else if (base.pointSizeF() > 0)
      f.setPointSizeF(base.pointSizeF() * scale);
    pm_->AddFont(id, f, false);
  }
  for (const Metrics& m : controls_) {
    ui::CControlUI* c = m.control;
    // Zero means no fixed width and stays so. A fixed width never shrinks to that value: 2 at
    // scale 0.2 rounds to 0 and is raised to 1.
    if (m.width > 0) c->SetFixedWidth(std::max(1, Scaled(m.width, scale)));
    if (m.height > 0) c->SetFixedHeight(std::max(1, Scaled(m.height, scale)));
    c->SetPadding(Scaled(m.padding, scale));
    c->SetTextPadding(Scaled(m.textPadding, scale));
    if (m.container) {
      auto* container = static_cast<ui::CContainerUI*>(c->GetInterface("Container"));
      container->SetInset(Scaled(m.inset, scale));
      container->SetChildPadding(Scaled(m.childPadding, scale));
    }
    // Editors take their font when it is set again.
    c->SetAttribute("font", std::to_string(m.font));
  }
}
