// Lays the captured picture out on the stream's canvas (the CDN layout) and converts the
// result to the encoder's I420 frame. A picture that fills the canvas at its size, opaque,
// is converted directly (libyuv); any other layout is drawn first.
#pragma once
#include <QImage>
#include <vector>

struct AVFrame;

namespace brvrtc {

struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int zOrder = 1;
  double alpha = 1.0;
};

class Compositor {
 public:
  // `local` are the layout places of the local picture; empty: the whole canvas.
  Compositor(int width, int height, unsigned int backgroundRgb, std::vector<LayoutRect> local);

  // Fills `frame` (I420, canvas size, writable). A null picture draws the background only.
  void Compose(const QImage& picture, AVFrame* frame);

 private:
  bool Direct(const QImage& picture) const;

  int width_;
  int height_;
  unsigned int background_;
  std::vector<LayoutRect> local_;
  QImage canvas_;
};

}  // namespace brvrtc
