// The native widget of a window and the input hook that routes mouse, wheel and key
// input through the window's messages first.
#pragma once
#include <QWidget>
#include <memory>

#include "platform/ui/focus_return.h"

namespace ui {

class CWindowWnd;

class WindowWidget : public QWidget {
 public:
  WindowWidget(CWindowWnd* owner, QWidget* parent, Qt::WindowFlags flags);
  ~WindowWidget() override;
  CWindowWnd* owner() const { return owner_; }
  void Detach() { owner_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A top-level window is fitted into its screen's available area as it is shown. An
  // owned one notes where the focus was in its owner, and gives it back when it goes while
  // it had the keys.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool HoldsKeys() const;
  void GiveFocusBack();

  CWindowWnd* owner_;
  std::unique_ptr<FocusReturn> focusReturn_;
};

namespace internal {
// Shrinks the top-level window `w` (its minimum size too) to no more than `area` and moves
// it inside: a window larger than the screen's free area (a small screen, a panel, a large
// scale factor) is neither cut off nor placed under a panel.
void FitInto(QWidget* w, const QRect& area);
// The free area (without panels) of the screen `w` shows on, or of its owner's.
QRect AvailableAreaFor(QWidget* w);
void InstallInputFilter();
void RemoveInputFilter();
// The window whose native widget holds `widget` (nearest first), or null.
WindowWidget* WindowOf(QWidget* widget);
}  // namespace internal

}  // namespace ui
