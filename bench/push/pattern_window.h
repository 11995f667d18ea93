// The windows the benchmark captures: one whose picture changes every frame (FFmpeg's
// testsrc2 pattern, made in this process by libavfilter, as the command line makes it),
// and one that shows one still picture.
#pragma once
#include <QImage>
#include <QWidget>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;
class QTimer;

class PatternWindow : public QWidget {
 public:
  PatternWindow(int width, int height, int fps);
  ~PatternWindow() override;
  bool ok() const { return sink_ != nullptr; }
  long long frames() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Next();

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* frame_ = nullptr;
  QImage image_;
  QTimer* timer_ = nullptr;
  long long frames_ = 0;
};

class StillWindow : public QWidget {
 public:
  explicit StillWindow(const QImage& picture);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
};
