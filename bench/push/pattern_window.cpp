#include "pattern_window.h"

#include <QPainter>
#include <QTimer>

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

PatternWindow::PatternWindow(int width, int height, int fps) {
  resize(width, height);
  setAttribute(Qt::WA_OpaquePaintEvent);
  graph_ = avfilter_graph_alloc();
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph_) < 0)
    return;
  AVFilterInOut* inputs = avfilter_inout_alloc();
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  std::string desc = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                     ":rate=" + std::to_string(fps) + ",format=bgra";
  int rc = avfilter_graph_parse_ptr(graph_, desc.c_str(), &inputs, nullptr, nullptr);
  avfilter_inout_free(&inputs);
  if (rc < 0 || avfilter_graph_config(graph_, nullptr) < 0) return;
  sink_ = sink;
  frame_ = av_frame_alloc();
  Next();
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000 / fps);
  connect(timer_, &QTimer::timeout, this, [this] { Next(); });
  timer_->start();
}

PatternWindow::~PatternWindow() {
  image_ = QImage();
  av_frame_free(&frame_);
  avfilter_graph_free(&graph_);
}

void PatternWindow::Next() {
  if (!sink_) return;
  image_ = QImage();
  av_frame_unref(frame_);
  if (av_buffersink_get_frame(sink_, frame_) < 0) return;
  // BGRA in memory is Qt's RGB32.
  image_ = QImage(frame_->data[0], frame_->width, frame_->height, frame_->linesize[0],
                  QImage::Format_RGB32);
  ++frames_;
  update();
}

void PatternWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_.isNull()) p.drawImage(0, 0, image_);
}

StillWindow::StillWindow(const QImage& picture)
    : picture_(picture.convertToFormat(QImage::Format_RGB32)) {
  resize(picture_.size());
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StillWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, picture_);
}
