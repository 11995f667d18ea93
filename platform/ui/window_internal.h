// The native widget of a window and the input hook that routes mouse, wheel and key
// input through the window's messages first.
#pragma once
#include <QWidget>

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

 private:
  CWindowWnd* owner_;
};

namespace internal {
void InstallInputFilter();
void RemoveInputFilter();
// The window whose native widget holds `widget` (nearest first), or null.
WindowWidget* WindowOf(QWidget* widget);
}  // namespace internal

}  // namespace ui
