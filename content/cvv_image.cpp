/*
 * Holds at most one 8-bit picture in image_ and paints it through Qt. CopyOf, Load and Attach put
 * a picture in; Show and DrawToHDC take it out by way of AsQImage, which wraps the same pixels.
 * origin_ records whether the first row in memory is the top or the bottom one, and the flip is
 * made only when drawing. Empty input leaves the held picture as it was.
 */
#include "content/cvv_image.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

bool CvvImage::Create(int width, int height, int bpp, int origin) {
  if ((bpp != 8 && bpp != 24 && bpp != 32) || width <= 0 || height <= 0 || width >= 10000 ||
      height >= 10000 || (origin != 0 && origin != 1))
    return false;
  int channels = bpp / 8;
  // Same channels and size keep the buffer with its old pixels, so a run of equal frames needs no
  // new allocation.
  if (image_.empty() || image_.channels() != channels || image_.cols != width ||
      image_.rows != height)
    image_.create(height, width, CV_MAKETYPE(CV_8U, channels));
  origin_ = origin;
  return true;
}

void CvvImage::CopyOf(const cv::Mat& source, int desiredColor, int origin) {
  if (source.empty() || source.depth() != CV_8U) return;
  int sc = source.channels();
  bool colour = desiredColor < 0 ? sc > 1 : desiredColor > 0;
  int channels = colour ? (sc < 2 ? 3 : sc) : 1;
  if (!Create(source.cols, source.rows, channels * 8, origin == 1 ? 1 : 0)) return;
  if (sc == channels) {
    source.copyTo(image_);
  } else if (channels == 1) {
    cv::cvtColor(source, image_, sc == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  } else if (sc == 1) {
    cv::cvtColor(source, image_, channels == 4 ? cv::COLOR_GRAY2BGRA : cv::COLOR_GRAY2BGR);
  } else {
    cv::cvtColor(source, image_, channels == 4 ? cv::COLOR_BGR2BGRA : cv::COLOR_BGRA2BGR);
  }
}

bool CvvImage::Load(const std::string& fileName, int desiredColor) {
  cv::Mat img = cv::imread(fileName, desiredColor > 0 ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
  if (img.empty()) return false;
  // IMREAD_UNCHANGED may give 16 bits per channel, which CopyOf refuses: 32768 becomes 128, and
  // 65535 saturates to 255.
  if (img.depth() != CV_8U) img.convertTo(img, CV_8U, 1.0 / 256);
  CopyOf(img, desiredColor, 0);
  return true;
}

void CvvImage::Destroy() {
  image_.release();
  origin_ = 0;
}

void CvvImage::Attach(cv::Mat image, int origin) {
  if (image.empty() || image.depth() != CV_8U) return;
  image_ = std::move(image);
  origin_ = origin == 1 ? 1 : 0;
}

QImage CvvImage::AsQImage() const {
  if (image_.empty() || image_.depth() != CV_8U) return {};
  QImage::Format format;
  switch (image_.channels()) {
    case 1: format = QImage::Format_Grayscale8; break;
    case 3: format = QImage::Format_BGR888; break;
    case 4: format = QImage::Format_RGB32; break;  // B, G, R, X in memory
    default: return {};
  }
  // The step is passed because OpenCV packs rows where Qt would assume 4-byte alignment: 5 BGR
  // pixels take 15 bytes, not 16. The picture borrows image_'s pixels and must not outlive them.
  QImage img(image_.data, image_.cols, image_.rows, static_cast<qsizetype>(image_.step), format);
  return origin_ == 1 ? img.mirrored(false, true) : img;
}

void CvvImage::Show(QPainter& painter, int x, int y, int width, int height, int fromX, int fromY) {
  QImage img = AsQImage();
  if (img.isNull()) return;
  fromX = std::clamp(fromX, 0, img.width());
  fromY = std::clamp(fromY, 0, img.height());
  // Starting at column 600 of a 640-pixel picture, a width of 100 is cut to 40.
  width = std::min(width, img.width() - fromX);
  height = std::min(height, img.height() - fromY);
  if (width <= 0 || height <= 0) return;
  painter.drawImage(QPoint(x, y), img, QRect(fromX, fromY, width, height));
}

void CvvImage::DrawToHDC(QPainter& painter, const RECT& rect) {
  QImage img = AsQImage();
  if (img.isNull()) return;
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w == img.width() && h == img.height()) {
    Show(painter, rect.left, rect.top, w, h);
    return;
  }
  if (w <= 0 || h <= 0) return;
  bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  // Only the width decides whether this counts as shrinking; the caller's hint is put back
  // afterwards.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, w < img.width());
  painter.drawImage(QRect(rect.left, rect.top, w, h), img);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}
