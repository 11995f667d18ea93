// Capture of a toolkit window: its widget tree is rendered into a picture of the capture
// size on the UI thread, at the capture rate, and only when the window repainted since
// the last picture (or the encoder asks for a first one). Pictures go to a FrameSlot, with
// the rows that changed when only repainted areas were rendered again.
// Only the areas the window repainted are rendered again into a buffer that already holds
// an earlier picture, scaled as the whole picture is (with the pixels the scaling filter
// reaches around them); a widget inside a scroll area's viewport (whose content the toolkit
// may move without repainting it) counts as the whole viewport repainted.
#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace brvrtc {

class FrameSlot;

class WindowCapturer : public QObject {
 public:
  // UI thread. `region` empty: the whole widget. The picture keeps the source's aspect
  // ratio, centred on black.
  WindowCapturer(QWidget* widget, const QRect& region, const QSize& size, int fps,
                 std::shared_ptr<FrameSlot> slot);
  ~WindowCapturer() override;

  // Renders `widget` (the region of it) into `image` as the capture does. `only` not empty
  // (picture coordinates): just that part; the rest of `image` stays. An empty source
  // gives black.
  static void Render(QWidget* widget, const QRect& region, QImage& image,
                     const QRegion& only = QRegion());

  // Draws the window's pending repaints now and, when wanted, renders the picture at once
  // instead of at the next tick: what the window shows at this moment goes to the encoder.
  void CaptureNow();

  int RenderCount() const { return renders_; }
  // Called once (UI thread) when the captured window is gone; the last picture repeats.
  void SetLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Watch(QObject* object);
  void Tick();
  // Picture coordinates of the repainted area (false: the window has nothing to capture).
  bool ToPicture(const QRegion& widgetArea, QRegion& out) const;

  QPointer<QWidget> widget_;
  QRect region_;
  QSize size_;
  std::shared_ptr<FrameSlot> slot_;
  QTimer* timer_ = nullptr;
  // One in the slot, one held by the engine's video thread, one to render into.
  QImage buffers_[3];
  // What changed since each buffer was last rendered into (picture coordinates).
  QRegion stale_[3];
  // Repainted since the last picture: the area (window coordinates), or all of it.
  QRegion damage_;
  bool wholeDamaged_ = true;
  bool dirty_ = true;
  bool lostReported_ = false;
  std::function<void()> lostHandler_;
  int renders_ = 0;
};

}  // namespace brvrtc
