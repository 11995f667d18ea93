// Where the camera windows get their cameras: the names the chooser lists and the capture
// that a list index opens. By default the list is the RTC engine's video device list and
// an index opens the V4L2 node of the same camera (CameraForListIndex), so the name shown
// and the picture belong together. Tests and demos put a source of their own in place
// (video files stand in for cameras: OpenCV opens files and devices alike). For demos on a
// machine without a camera, BRV_CAMERA_FILES="name=file;name=file" makes the default
// backend list those video files as the cameras.
//
// The backend is process-wide; set it on the UI thread before a camera opens. Open is
// called on the UI thread and, to reopen a camera, on its capture thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

struct CameraDeviceInfo {
  std::string name;  // UTF-8
  std::string id;
};

class ICameraBackend {
 public:
  virtual ~ICameraBackend() = default;
  // The cameras in list order; false when the list cannot be had.
  virtual bool List(std::vector<CameraDeviceInfo>& cameras) = 0;
  // Opens the camera at `listIndex` into `capture`. A file source sets `frameIntervalMs`
  // to its frame interval, so that it is read at its own rate as a camera would deliver
  // it; a device leaves it 0 (its reads wait for the next frame).
  virtual bool Open(int listIndex, cv::VideoCapture& capture, int& frameIntervalMs) = 0;
  // After Open failed: why the camera at `listIndex` cannot be opened, in the speaker's
  // words (Chinese, without the camera's name). UI thread.
  virtual std::string WhyNotOpened(int listIndex);
};

// The backend in use (the engine's list and V4L2, or BRV_CAMERA_FILES, when none was set).
std::shared_ptr<ICameraBackend> CameraBackend();
// Replaces the backend; null restores the default.
void SetCameraBackend(std::shared_ptr<ICameraBackend> backend);

// Opens a video file as a camera, read at the file's own frame rate (1 to 120 fps).
bool OpenFileCamera(const std::string& path, cv::VideoCapture& capture, int& frameIntervalMs);
// Why a video file cannot be opened as a camera: missing, not a file, empty, not readable,
// or not a video that can be read (broken or cut off).
std::string WhyVideoFileNotOpened(const std::string& path);
// Why a V4L2 device cannot be opened: gone, busy, not allowed, or not capturing.
std::string WhyVideoDeviceNotOpened(const std::string& path);

// What the speaker is told when the camera at `listIndex` of `backend` cannot be opened:
// "摄像头“<name>”无法打开：<why>". The name is the listed one (else the index).
std::string CameraOpenFailureText(ICameraBackend& backend, int listIndex);
