// What the engine's handler receives from device tests, for the device tests' checks.
#pragma once
#include <mutex>
#include <vector>

#include "platform/rtc/rtc_engine.h"
#include "tests/support/child_process.h"

namespace devtest {

// Gathers the engine's volume reports so that a check can wait for a level or look back over the
// whole run. The callback and the getters share one mutex, and each getter returns a copy, so
// reports may keep arriving while a check works on its snapshot.
class VolumeEvents : public agora::rtc::IRtcEngineEventHandler {
 public:
  void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers, unsigned int count,
                               int total) override {
    std::lock_guard lock(mutex_);
    totals_.push_back(total);
    // Totals are kept for every report, but levels and uids only when exactly one speaker is
    // given. The lists therefore have equal length only if no report had zero or several speakers.
    if (count == 1 && speakers) {
      uids_.push_back(speakers[0].uid);
      perSpeaker_.push_back(static_cast<int>(speakers[0].volume));
    }
  }
  std::vector<int> Totals() {
    std::lock_guard lock(mutex_);
    return totals_;
  }
  size_t Count() { return Totals().size(); }
  // Gives -1 before the first report, which differs from 0, a reported silence.
  int Last() {
    auto t = Totals();
    return t.empty() ? -1 : t.back();
  }
  // Waits until a report at or after position `from` satisfies `pred`.
  template <class Pred>
  bool WaitFor(Pred pred, size_t from, int timeoutMs) {
    // Each poll copies the totals and scans them again from `from`, with the lock released while
    // `pred` runs. A `from` beyond the end simply waits until enough reports have come.
    return testsupport::WaitFor(
        [&] {
          auto t = Totals();
          for (size_t i = from; i < t.size(); ++i)
            if (pred(t[i])) return true;
          return false;
        },
        timeoutMs);
  }
  std::vector<int> PerSpeaker() {
    std::lock_guard lock(mutex_);
    return perSpeaker_;
  }
  std::vector<agora::rtc::uid_t> Uids() {
    std::lock_guard lock(mutex_);
    return uids_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> totals_;
  std::vector<int> perSpeaker_;
  std::vector<agora::rtc::uid_t> uids_;
};

class TestServices : public agora::rtc::IEngineServices {
 public:
  agora::rtc::IRtcEngineEventHandler* eventHandler() override { return handler; }
  agora::rtc::VolumeIndication volumeIndication() override { return indication; }
  // Not owned; the fixture points it at its own event recorder before a manager is created.
  agora::rtc::IRtcEngineEventHandler* handler = nullptr;
  agora::rtc::VolumeIndication indication;
};

}  // namespace devtest
