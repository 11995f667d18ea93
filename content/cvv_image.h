// CvvImage: one OpenCV image (8 bits per channel, 1, 3 or 4 channels, BGR order) or none,
// and its drawing into a rectangle of a painter. Shrinking is drawn smoothly, any other
// size change fast. Not shared between threads.
#pragma once
#include <QPainter>
#include <string>

#include <opencv2/core.hpp>

#include "platform/ui/ui_types.h"

class CvvImage {
 public:
  CvvImage() = default;
  ~CvvImage() = default;

  // bpp 8, 24 or 32; width and height below 10000; origin 0 (top-left) or 1
  // (bottom-left). Keeps the held image when it has that format and size.
  bool Create(int width, int height, int bpp, int origin = 0);
  // Copies `source` (8 bits per channel). desiredColor < 0: colour when the source has
  // more than one channel; 0: grey; > 0: colour. An empty source changes nothing.
  void CopyOf(const cv::Mat& source, int desiredColor = -1, int origin = 0);
  // Loads an image file (desiredColor 1: as colour); false when it cannot be read.
  bool Load(const std::string& fileName, int desiredColor = 1);
  void Destroy();

  // Copies a part of the image unscaled to (x, y), clipped to the image.
  void Show(QPainter& painter, int x, int y, int width, int height, int fromX = 0, int fromY = 0);
  // Draws the whole image into `rect`: unscaled when the sizes match, else stretched.
  void DrawToHDC(QPainter& painter, const RECT& rect);

  int Width() const { return image_.cols; }
  int Height() const { return image_.rows; }
  // Takes over `image` (no copy) when it has 8 bits per channel.
  void Attach(cv::Mat image, int origin = 0);

 private:
  // The held image as a picture (shares the pixels), top-down.
  QImage AsQImage() const;

  cv::Mat image_;
  int origin_ = 0;
};
