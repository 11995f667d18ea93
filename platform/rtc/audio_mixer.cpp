/*
 * Queues samples under a lock between the thread that captures and the one that encodes, and adds
 * them to the output planes. ClipPlanes belongs after the last source is added, since a sum may
 * leave the range.
 */
#include "platform/rtc/audio_mixer.h"

#include <algorithm>

namespace brvrtc {

// Raising the limit to at least the prefill keeps the drop in Write from going negative.
AudioSourceBuffer::AudioSourceBuffer(int channels, int prefill, int maxBuffered)
    : channels_(channels),
      prefill_(prefill),
      maxBuffered_(std::max(maxBuffered, prefill)),
      data_(static_cast<std::size_t>(channels)) {}

void AudioSourceBuffer::Write(const float* const* planes, int samples) {
  std::lock_guard lock(mutex_);
  for (int c = 0; c < channels_; ++c)
    data_[c].insert(data_[c].end(), planes[c], planes[c] + samples);
  int buffered = static_cast<int>(data_[0].size());
  if (buffered > maxBuffered_) {
    // The oldest samples go: with a prefill of 100 and a limit of 300, a buffer holding 350 loses
    // 250.
    int drop = buffered - prefill_;
    for (auto& ch : data_) ch.erase(ch.begin(), ch.begin() + drop);
  }
}

int AudioSourceBuffer::MixInto(float* const* planes, int samples) {
  std::lock_guard lock(mutex_);
  int buffered = static_cast<int>(data_[0].size());
  if (!playing_) {
    if (buffered < prefill_) return 0;
    playing_ = true;
  }
  int n = std::min(buffered, samples);
  for (int c = 0; c < channels_; ++c) {
    const float* src = data_[c].data();
    for (int i = 0; i < n; ++i) planes[c][i] += src[i];
    data_[c].erase(data_[c].begin(), data_[c].begin() + n);
  }
  // A request met exactly leaves the source playing, even if its buffer is now empty.
  if (n < samples) playing_ = false;
  return n;
}

int AudioSourceBuffer::Buffered() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(data_[0].size());
}

void ClipPlanes(float* const* planes, int channels, int samples) {
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < samples; ++i) planes[c][i] = std::clamp(planes[c][i], -1.0f, 1.0f);
}

}  // namespace brvrtc
