#pragma once
// Watches the PulseAudio server for changes of the volume and mute of the recording and
// the playback device in use, made by anyone (the desktop's sound settings, pactl, this
// program), and reports them on its own thread ("brv-pulse-watch").
//
// The device in use is the engine's (current_devices.h): the chosen one while the server
// has it, else the server's default; a change of the default is a change of controls when
// the new device's differ. Change events of a burst are read together: the controls are
// read once the events have been quiet for `settle`, or `settle` x 5 after the first one,
// and a report is given only when what was read differs from the last report. The first
// read after Start is always reported, so a caller can take it as "the controls are known".
// When the server goes the watch says nothing and tries again every second; after it comes
// back a report follows if the controls differ from those last reported. Never spawns a
// server.
//
// Start and Stop from one thread (Stop joins the watch thread; the destructor stops). The
// callback runs on the watch thread and must not call Start or Stop: it is meant to post a
// message to a window.

#include <chrono>
#include <functional>
#include <string>

struct pa_threaded_mainloop;

namespace rtcdev {

class PulseWatch {
 public:
  struct Controls {
    std::string id;  // the device in use; empty when there is none
    int volume = 0;  // 0 to 255, as the engine's device manager gives it
    bool muted = false;
    bool operator==(const Controls&) const = default;
  };
  struct Report {
    bool recordingChanged = false;
    bool playbackChanged = false;
    Controls recording, playback;  // as read now
  };
  using Callback = std::function<void(const Report&)>;

  explicit PulseWatch(Callback callback,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(50));
  ~PulseWatch();
  PulseWatch(const PulseWatch&) = delete;
  PulseWatch& operator=(const PulseWatch&) = delete;

  // Starts the watch thread; false when it cannot be made. A missing server is no failure.
  bool Start();
  void Stop();

  struct State;  // the watch thread's, behind its loop's lock

 private:
  Callback callback_;
  std::chrono::milliseconds settle_;
  pa_threaded_mainloop* loop_ = nullptr;
  State* state_ = nullptr;
};

}  // namespace rtcdev
