#include "pattern_window.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <string>

#include <libyuv/planar_functions.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

PatternWindow::PatternWindow(int width, int height, int fps, int loopFrames) {
  resize(width, height);
  setAttribute(Qt::WA_OpaquePaintEvent);
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext* sink = nullptr;
  bool ok = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph) >= 0;
  if (ok) {
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // BGRA is QImage's RGB32 in memory.
    std::string desc = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                       ":rate=" + std::to_string(fps) + ",format=bgra";
    ok = avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, nullptr, nullptr) >= 0 &&
         avfilter_graph_config(graph, nullptr) >= 0;
    avfilter_inout_free(&inputs);
  }
  AVFrame* f = av_frame_alloc();
  for (int i = 0; ok && i < loopFrames; ++i) {
    if (av_buffersink_get_frame(sink, f) < 0) break;
    QImage frame(width, height, QImage::Format_RGB32);
    libyuv::ARGBCopy(f->data[0], f->linesize[0], frame.bits(),
                     static_cast<int>(frame.bytesPerLine()), width, height);
    frames_.push_back(std::move(frame));
    av_frame_unref(f);
  }
  av_frame_free(&f);
  avfilter_graph_free(&graph);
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
  StillWindow::paintEvent(e);
  QPainter p(this);
  p.fillRect(box_, Qt::black);
  QFont font = p.font();
  font.setPixelSize(48);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box_, Qt::AlignCenter, QString::number(count_));
}
