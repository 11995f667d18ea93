// A white rounded panel with a soft grey shadow drawn as rings around it.
#pragma once
#include <QColor>
#include <QWidget>

namespace parvex {

class ShadowWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ShadowWidget(QWidget* parent = nullptr);

  void setShadowWidth(int width);
  int shadowWidth() const { return shadowWidth_; }
  int cornerRadius() const { return radius_; }
  // Alpha of shadow ring i (0 at the panel's edge, growing outwards).
  static int RingAlpha(int ring);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int shadowWidth_ = 3;
  QColor background_ = Qt::white;
  int radius_ = 8;
};

}  // namespace parvex
