// One open camera read on a thread of its own, so that a slow or stalled camera never
// holds up the UI thread (which renders the broadcast picture). The thread reads frame
// after frame and keeps only the newest (latest frame wins, no queue), already cut and
// scaled for the window it is shown in; an empty frame makes it release and reopen the
// same camera, and while that fails the camera is lost: it is tried again every half
// second until it comes back or the capture is closed.
//
// Open, Close and the readers are called on the UI thread; the reading thread touches
// only the capture and the slot. Close never waits for a read in progress: the thread
// releases the camera when that read returns, and the next Open (or the destructor)
// waits for it.
#pragma once
#include <cstdint>
#include <memory>
#include <thread>

#include <opencv2/core.hpp>

class ICameraBackend;

class CameraCapture {
 public:
  // How the window shows the frames; the thread prepares each frame for it.
  struct Target {
    int clientWidth = 0;
    int clientHeight = 0;
    bool fillMode = false;
    bool ratio169 = true;
  };
  // The newest frame: its picture for the target and the camera's own frame size.
  struct Frame {
    cv::Mat picture;  // BGR, the size of the target's draw rectangle
    int frameWidth = 0;
    int frameHeight = 0;
    Target target;  // what `picture` was made for
    std::uint64_t seq = 0;
  };

  CameraCapture() = default;
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Opens the camera at `listIndex` through `backend`, asks for 20 fps and 1920 x 1080,
  // and starts reading; the camera read before is closed only then. False when it cannot
  // be opened: the camera read before goes on.
  bool Open(std::shared_ptr<ICameraBackend> backend, int listIndex);
  // Stops reading; the camera is released by the thread.
  void Close();
  // Open and reading (also while the camera is lost).
  bool IsOpen() const;
  // The camera gave no frame and cannot be opened again (unplugged): no frames come
  // until it is back.
  bool Lost() const;

  void SetTarget(const Target& target);
  // The newest frame when it is newer than `seq` (seq is updated); false otherwise.
  bool TakeIfNewer(std::uint64_t& seq, Frame& frame);
  // The newest frame's camera size, 0 x 0 before the first frame.
  cv::Size FrameSize() const;
  // How many times the camera was opened again after an empty frame.
  int Reopens() const;

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;  // of the current camera; null when none was opened
  std::thread thread_;
};
