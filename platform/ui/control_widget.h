// The widget that shows a control: paints it and hands it mouse, key and focus events.
#pragma once
#include <QWidget>

#include "platform/ui/control.h"

namespace ui {

class ControlWidget : public QWidget {
 public:
  ControlWidget(CControlUI* control, QWidget* parent);
  ~ControlWidget() override;
  CControlUI* control() const { return control_; }
  // The control is gone: the widget only waits for its deferred deletion.
  void Detach() { control_ = nullptr; }

  // Window client coordinates of a point of this widget.
  POINT ToWindow(const QPoint& local) const;
  // Maps a Qt key to a virtual key code (0 when it has none).
  static int VirtualKey(int qtKey);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  // Sends the event to the control; false when the control is gone.
  bool Dispatch(TEventUI& ev);
  // The frame of a control that has the keyboard's focus (not drawn in a capture).
  void PaintFocusFrame(QPainter& painter);

 private:
  CControlUI* control_;
  bool keyboardFocus_ = false;
};

}  // namespace ui
