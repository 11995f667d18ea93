// Reads a published stream back from the server and notes when each video frame arrived,
// for the frame-interval jitter and the frames missing from the stream; keeps the video
// packets since the last key frame, so that the last picture can be decoded after Stop.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ArrivalStats {
  long long frames = 0;
  double jitterMs = 0;    // standard deviation of arrival intervals from the frame interval
  double maxErrorMs = 0;  // largest deviation
  long long missing = 0;  // frames absent by their time stamps
};

class StreamReader {
 public:
  StreamReader(std::string url, int fps);
  ~StreamReader();
  void Start();
  void Stop();
  // Over the arrivals after the first `skipSeconds` (the reader's start-up).
  ArrivalStats Stats(double skipSeconds) const;
  // After Stop: the last video picture of the stream in B, G, R, A order; false if none.
  bool LastPicture(std::vector<std::uint8_t>& bgra, int& width, int& height) const;

 private:
  void Run();
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    long long ptsMs;
  };
  // Set at construction; stop_ is read by the reader's thread without the lock.
  std::string url_;
  int fps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Protected by mutex_: the arrivals.
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  // The reader's thread alone until Stop: the video parameters and the packets since the
  // last key frame.
  struct AVCodecParameters* video_ = nullptr;
  std::vector<struct AVPacket*> group_;
};
