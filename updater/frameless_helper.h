// Makes windows frameless and lets them be dragged by their top strip.
#pragma once
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

namespace parvex {

class FrameLessHelper : public QObject {
  Q_OBJECT

 public:
  explicit FrameLessHelper(QObject* parent = nullptr);
  ~FrameLessHelper() override;

  void activateOn(QWidget* window);
  // Gives the window back its old flags.
  void removeFrom(QWidget* window);

  void setWidgetMovable(bool movable) { movable_ = movable; }
  void setWidgetResizable(bool resizable) { resizable_ = resizable; }
  bool widgetResizable() const { return resizable_; }
  int titleHeight() const { return titleHeight_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct State {
    Qt::WindowFlags oldFlags;
    bool dragging = false;
    QPoint offset;  // press point relative to the window's top-left corner
  };
  QHash<QWidget*, State> windows_;
  bool movable_ = true;
  bool resizable_ = true;
  int titleHeight_ = 30;
};

}  // namespace parvex
