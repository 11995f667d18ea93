// The black picture that covers the stage while the speaker blacked it out: the audience
// sees black; the speaker's screen says so, and how to come back. A child widget of the
// stage, above its source windows. UI thread only.
#pragma once
#include <QWidget>

class CStageBlackout : public QWidget {
 public:
  explicit CStageBlackout(QWidget* stage);
  // Shows it over the whole stage, or hides it.
  void SetOn(bool on);
  bool IsOn() const { return isVisible(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};
