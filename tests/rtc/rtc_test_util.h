// Helpers of the RTC tests: an event recorder, waits that keep the UI thread's event loop
// running (the window capture renders there), a test card window, and command lines.
#pragma once
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/messages.h"
#include "platform/rtc/rtc_engine.h"

namespace rtctest {

// Lets a test wait for engine callbacks while the Qt event loop keeps turning. Recorder turns each
// callback it overrides into an Event, and tests look these up by name, often inside the condition
// given to PumpUntil. The meaning of the numbers depends on the name. TestCard and NoiseCard are
// windows to capture, and their painting and timers depend on the same pumping. Shell runs outside
// tools and blocks the loop while it does.
struct Event {
  std::string name;
  std::string text;  // channel, url, warning text
  long long a = 0;   // uid, code, quality ...
  long long b = 0;
  long long c = 0;
};

// One list holds all events in order of arrival. It is locked on each access because callbacks may
// come from engine threads while the test thread reads.
class Recorder : public agora::rtc::IRtcEngineEventHandler {
 public:
  // A std::string must not be built from a null pointer, so a missing message becomes an empty
  // text.
  void onWarning(int warn, const char* msg) override { Add({"warning", msg ? msg : "", warn}); }
  void onError(int err, const char* msg) override { Add({"error", msg ? msg : "", err}); }
  void onJoinChannelSuccess(const char* ch, agora::rtc::uid_t uid, int elapsed) override {
    Add({"join", ch, uid, elapsed});
  }
  void onRejoinChannelSuccess(const char* ch, agora::rtc::uid_t uid, int elapsed) override {
    Add({"rejoin", ch, uid, elapsed});
  }
  void onLeaveChannel(const agora::rtc::RtcStats& s) override {
    Add({"leave", "", s.duration, s.txBytes, s.rxBytes});
  }
  void onLastmileQuality(int q) override { Add({"lastmile", "", q}); }
  void onConnectionLost() override { Add({"lost", "", 0, 0, 0}); }
  void onRtcStats(const agora::rtc::RtcStats& s) override {
    // The usage values are stored in hundredths, because the event has only whole-number fields:
    // 12.5 becomes 1250.
    Add({"stats", "", s.txKBitRate, static_cast<long long>(s.cpuAppUsage * 100),
         static_cast<long long>(s.cpuTotalUsage * 100)});
  }
  void onNetworkQuality(agora::rtc::uid_t uid, int tx, int rx) override {
    Add({"quality", "", uid, tx, rx});
  }
  void onLocalVideoStats(const agora::rtc::LocalVideoStats& s) override {
    Add({"video", "", s.sentBitrate, s.sentFrameRate, s.encoderOutputFrameRate});
  }
  void onStreamPublished(const char* url, int error) override { Add({"published", url, error}); }
  void onStreamUnpublished(const char* url) override { Add({"unpublished", url}); }

  int Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // Returns copies, which stay valid after Clear or further events. The list may be empty, so
  // check the count before taking the first element.
  std::vector<Event> Of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void Add(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Polls `done` for at most `timeoutMs`, running the UI thread's events meanwhile.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    // Must run on the UI thread. Without an application object the wait is plain sleeping.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more after the deadline, so a condition that came true during the last sleep still
  // counts. With a timeout of 0 this is the only check.
  return done();
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// A window target that ignores every message: for registering a captured window.
class NoMessages : public os::IMessageTarget {
 public:
  LRESULT HandleWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

// A still picture with colours, edges and text.
class TestCard : public QWidget {
 public:
  TestCard() { resize(640, 360); }
  int paints = 0;
  // Grey level of the bottom right quarter, from 0 to 255. A new value shows at the next paint.
  int shade = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    int w = width(), h = height();
    p.fillRect(0, 0, w / 2, h / 2, QColor(220, 40, 40));
    // The right part takes what is left after the halving, so an odd width leaves no gap: 641 is
    // split into 320 and 321.
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(40, 180, 60));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(40, 60, 200));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(shade, shade, shade));
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, Qt::white);
    // The band lies across the border between the upper and lower colours: at a height of 360 it
    // runs from 144 to 216.
    p.fillRect(0, h * 2 / 5, w, h / 5, g);
    p.setPen(Qt::yellow);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    p.drawText(QRect(0, 0, w, h / 2), Qt::AlignCenter, "Brivane test card 1280 x 720");
  }
};

// New noise in every frame: a picture the encoder cannot shrink, so the push sends at its
// full bit rate.
class NoiseCard : public QWidget {
 public:
  NoiseCard() : image_(320, 180, QImage::Format_RGB32) {
    resize(1280, 720);
    // Qt then does not clear the background first, so paintEvent has to cover the whole window,
    // which the stretched image does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* timer = new QTimer(this);
    // Whole milliseconds: 1000 / 15 gives 66, slightly more than 15 pictures a second.
    timer->setInterval(1000 / 15);
    QObject::connect(timer, &QTimer::timeout, this, [this] { update(); });
    timer->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* px = reinterpret_cast<std::uint32_t*>(image_.bits());
    // RGB32 has 4 bytes a pixel and so no padding between rows, which allows one loop over the
    // whole image. The top byte is set to opaque.
    for (int i = 0; i < image_.width() * image_.height(); ++i) px[i] = random_() | 0xFF000000u;
    QPainter(this).drawImage(rect(), image_);
  }

 private:
  QImage image_;
  // The fixed seed gives the same noise in every run.
  std::minstd_rand random_{7};
};

// Output and exit status of a shell command.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // This is the raw wait status, not the exit code: 0 means a normal exit with 0, while exit code
  // 1 arrives as 256. It is left untouched when the command could not be started.
  if (status) *status = rc;
  return out;
}

}  // namespace rtctest
