// Sound from several capture streams, mixed at the encoder's pace.
//
// Each source keeps a small buffer of converted samples (planar float at the output rate
// and channel count). A source plays once it holds `prefill` samples; when it runs short,
// the rest of the frame is silence and it waits for the prefill again. A source that
// delivers faster than it is read is trimmed back to the prefill when it holds more than
// `maxBuffered`, so the delay stays bounded.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

namespace brvrtc {

class AudioSourceBuffer {
 public:
  AudioSourceBuffer(int channels, int prefill, int maxBuffered);
  // Appends `samples` per channel from planar buffers.
  void Write(const float* const* planes, int samples);
  // Adds up to `samples` per channel into `planes`; returns the number it contributed.
  int MixInto(float* const* planes, int samples);
  int Buffered() const;

 private:
  // mutex_ guards playing_ and data_ (written by the capture thread, read by the encoder);
  // the sizes are set by the constructor and read-only.
  mutable std::mutex mutex_;
  int channels_;
  int prefill_;
  int maxBuffered_;
  bool playing_ = false;
  std::vector<std::vector<float>> data_;  // per channel, oldest first
};

// Limits the mixed signal to [-1, 1].
void ClipPlanes(float* const* planes, int channels, int samples);

}  // namespace brvrtc
