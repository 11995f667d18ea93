// The windows the benchmark captures: one whose picture changes every frame (FFmpeg's
// testsrc2 pattern drawn in RGB, as a window shows it: one second of it made in advance by
// libavfilter and shown in a loop, a picture per frame), and one that shows one still
// picture.
#pragma once
#include <QImage>
#include <QWidget>
#include <vector>

class QTimer;

class PatternWindow : public QWidget {
 public:
  PatternWindow(int width, int height, int fps, int loopFrames);
  bool ok() const { return !frames_.empty(); }
  long long shown() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Next();

  std::vector<QImage> frames_;
  QTimer* timer_ = nullptr;
  long long shown_ = 0;
};

class StillWindow : public QWidget {
 public:
  explicit StillWindow(const QImage& picture);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
};
