// The windows the benchmark captures: one whose picture changes every frame (FFmpeg's
// testsrc2 pattern drawn in RGB, as a window shows it: one second of it made in advance by
// the ffmpeg command line, read from a raw file and shown in a loop, a picture per frame), one that
// shows one still picture, and one that shows a still picture with a frame counter in its corner
// (only that small area repaints, as a cursor or a clock on a slide does).
#pragma once
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

class QTimer;

class PatternWindow : public QWidget {
 public:
  // `rawFile`: pictures of width x height in B, G, R, A order, one after the other.
  PatternWindow(const std::string& rawFile, int width, int height, int fps);
  bool ok() const { return !frames_.empty(); }
  // Bytes of the pictures made in advance (the benchmark's, not the engine's).
  long long PictureBytes() const;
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

  QImage picture_;
};

// The still picture with a counter counting frames at `fps` in a box at its top left.
class CounterWindow : public StillWindow {
 public:
  CounterWindow(const QImage& picture, int fps);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRect box_;
  long long count_ = 0;
};
