// Keeps the stage looking the same at every size: the layout is drawn for a stage of the
// reference width (the broadcast's 1280), and the fixed sizes, paddings, insets and fonts of
// its controls are scaled with the stage's width, so that the audience sees the same
// picture whatever size the speaker's window gives the stage. UI thread.
#pragma once
#include <QFont>
#include <map>
#include <vector>

#include "platform/ui/ui.h"

class StageScaler {
 public:
  static constexpr int kReferenceWidth = 1280;

  // Remembers the layout's own metrics; the controls in `skip` keep their sizes (the
  // places whose sizes are computed).
  void Capture(ui::CPaintManagerUI& pm, std::vector<ui::CControlUI*> skip);
  // Applies `scale` (1 at the reference width) to what Capture remembered.
  void Apply(double scale);

 private:
  struct Metrics {
    ui::CControlUI* control = nullptr;
    int width = 0, height = 0;
    RECT padding, inset, textPadding;
    int childPadding = 0;
    bool container = false;
    int font = -1;
  };
  void Walk(ui::CControlUI* control, const std::vector<ui::CControlUI*>& skip);

  ui::CPaintManagerUI* pm_ = nullptr;
  std::vector<Metrics> controls_;
  std::map<int, QFont> fonts_;
  double scale_ = 1.0;
};
