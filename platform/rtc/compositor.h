// Lays the captured picture out on the stream's canvas (the CDN layout) and converts the
// result to the encoder's I420 frame. A picture that fills the canvas at its size, opaque,
// is converted directly (libyuv), and of a picture that follows one converted so into the
// same frame only the rows that differ are converted (compared within the rows the caller
// says changed, when it knows them); any other layout is drawn first. When most of the rows
// compared differ (moving content), the next pictures' rows are converted without comparing
// for a while: a comparison then costs as much as the conversion it would save.
// One thread at a time; the compositor keeps a reference to the last picture converted
// directly.
#pragma once
#include <QImage>
#include <vector>

#include "platform/rtc/frame_slot.h"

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
  // `frame` must be the one of the last call (or a copy of it): its rows that match are kept.
  // `changed`: the rows outside it are the same as in the last call's picture.
  void Compose(const QImage& picture, AVFrame* frame, RowBand changed = RowBand());
  // The frame's content is unknown (another frame): the next Compose converts it whole.
  void Forget() { last_ = QImage(); }
  // Rows of the canvas converted by the last Compose.
  int RowsConverted() const { return rowsConverted_; }

 private:
  bool Direct(const QImage& picture) const;

  int width_;
  int height_;
  unsigned int background_;
  std::vector<LayoutRect> local_;
  void ConvertRows(const QImage& source, AVFrame* frame, int top, int bottom);
  void ConvertChangedRows(const QImage& picture, AVFrame* frame, int from, int to);

  // About a second at 15 pictures a second.
  static constexpr int kPicturesUncompared = 14;

  QImage canvas_;
  QImage last_;  // the picture `frame` holds, converted directly; null: unknown
  int rowsConverted_ = 0;
  int skipCompares_ = 0;  // pictures still to convert without comparing rows
};

}  // namespace brvrtc
