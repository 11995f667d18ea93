/*
 * Puts pictures on screen at a set rate, driven by timers on the widget's thread. A tick advances
 * a counter and calls update(), and the drawing happens later in paintEvent, which reads that
 * counter. The counter window draws on top of the still window's painting and inherits its picture
 * and size.
 */
#include "pattern_window.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <fstream>

PatternWindow::PatternWindow(const std::string& rawFile, int width, int height, int fps) {
  resize(width, height);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // B, G, R, A pictures one after the other: QImage's RGB32 in memory.
  std::ifstream in(rawFile, std::ios::binary);
  for (;;) {
    // RGB32 takes four bytes a pixel, so rows have no padding and one read fills the picture: 1280
    // x 720 needs 3,686,400 bytes. A short read ends the loop, which drops an incomplete last
    // picture.
    QImage frame(width, height, QImage::Format_RGB32);
    if (!in.read(reinterpret_cast<char*>(frame.bits()), frame.sizeInBytes())) break;
    frames_.push_back(std::move(frame));
  }
  if (frames_.empty()) return;
  Next();
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000 / fps);
  connect(timer_, &QTimer::timeout, this, [this] { Next(); });
  timer_->start();
}

long long PatternWindow::PictureBytes() const {
  long long n = 0;
  for (const auto& f : frames_) n += f.sizeInBytes();
  return n;
}

// Counts timer steps, not paints: Qt may merge several update() calls into one paintEvent, so a
// picture can be skipped on screen.
void PatternWindow::Next() {
  ++shown_;
  update();
}

void PatternWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0,
              frames_[static_cast<std::size_t>(shown_ % static_cast<long long>(frames_.size()))]);
}

StillWindow::StillWindow(const QImage& picture)
    : picture_(picture.convertToFormat(QImage::Format_RGB32)) {
  resize(picture_.size());
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StillWindow::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Window and picture share one size, so the same rectangle serves as target and source, and only
  // the exposed part is copied.
  p.drawImage(e->rect(), picture_, e->rect());
}

CounterWindow::CounterWindow(const QImage& picture, int fps)
    : StillWindow(picture), box_(40, 40, 200, 64) {
  auto* timer = new QTimer(this);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(1000 / fps);
  connect(timer, &QTimer::timeout, this, [this] {
    ++count_;
    update(box_);
  });
  timer->start();
}

void CounterWindow::paintEvent(QPaintEvent* e) {
  // The base class's painter must have ended before another opens on this widget, so this call
  // comes first; the box then covers the picture.
  StillWindow::paintEvent(e);
  QPainter p(this);
  p.fillRect(box_, Qt::black);
  QFont font = p.font();
  font.setPixelSize(48);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box_, Qt::AlignCenter, QString::number(count_));
}
