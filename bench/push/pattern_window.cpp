#include "pattern_window.h"

#include <QPainter>
#include <QTimer>

#include <string>

#include <libyuv/convert_argb.h>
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
  bool ok = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, graph) >= 0;
  if (ok) {
    AVFilterInOut* inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    std::string desc = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                       ":rate=" + std::to_string(fps) + ",format=yuv420p";
    ok = avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, nullptr, nullptr) >= 0 &&
         avfilter_graph_config(graph, nullptr) >= 0;
    avfilter_inout_free(&inputs);
  }
  AVFrame* f = av_frame_alloc();
  for (int i = 0; ok && i < loopFrames; ++i) {
    if (av_buffersink_get_frame(sink, f) < 0) break;
    I420 frame;
    frame.y.resize(static_cast<std::size_t>(width) * height);
    frame.u.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    frame.v.resize(frame.u.size());
    libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                     f->linesize[2], frame.y.data(), width, frame.u.data(), width / 2,
                     frame.v.data(), width / 2, width, height);
    frames_.push_back(std::move(frame));
    av_frame_unref(f);
  }
  av_frame_free(&f);
  avfilter_graph_free(&graph);
  if (frames_.empty()) return;
  image_ = QImage(width, height, QImage::Format_RGB32);
  Next();
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000 / fps);
  connect(timer_, &QTimer::timeout, this, [this] { Next(); });
  timer_->start();
}

void PatternWindow::Next() {
  const I420& f = frames_[static_cast<std::size_t>(shown_ % static_cast<long long>(frames_.size()))];
  int w = image_.width(), h = image_.height();
  libyuv::I420ToARGB(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, image_.bits(),
                     static_cast<int>(image_.bytesPerLine()), w, h);
  ++shown_;
  update();
}

void PatternWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image_);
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
