// The windows the benchmark captures: one whose picture changes every frame (FFmpeg's
// testsrc2 pattern: two seconds of it made in advance by libavfilter, as I420 like the
// command line makes it, shown in a loop, each frame converted for painting), and one
// that shows one still picture.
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

  struct I420 {
    std::vector<unsigned char> y, u, v;
  };
  std::vector<I420> frames_;
  QImage image_;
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
