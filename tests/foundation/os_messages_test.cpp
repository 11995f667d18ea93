/*
 * Exercises window handles, posted and sent messages, timers and quitting on top of the Qt event
 * loop. The test's thread acts as the UI thread: posted messages reach a Recorder when the test
 * pumps the loop. A Recorder lives on the stack, so its handle has to be unregistered before the
 * test ends.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/messages.h"

namespace {

// Returns `w` + `l`, which lets a sender check that the result came back. For WM_USER + 2, `w`
// points to a string, copied here because the record is freed after handling.
struct Recorder : os::IMessageTarget {
  std::vector<std::pair<UINT, WPARAM>> got;
  std::vector<std::string> texts;
  LRESULT HandleWindowMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_USER + 2) texts.push_back(*reinterpret_cast<std::string*>(w));
    got.emplace_back(msg, w);
    return static_cast<LRESULT>(w) + l;
  }
};

// Runs the event loop until `done` or 5 seconds passed.
template <class F>
bool PumpUntil(F done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Counts its living objects, which shows whether records were freed without their ever being
// delivered.
struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

}  // namespace

TEST(Messages, PostedMessagesArriveInOrderOnTheUiThread) {
  Recorder r;
  HWND h = os::RegisterWindow(&r, nullptr);
  std::thread other([h] {
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_TRUE(PostMessage(h, WM_USER + 1, i, 0));
  });
  // Joining before the loop runs shows that posting does not wait for the receiver.
  other.join();
  ASSERT_TRUE(PumpUntil([&] { return r.got.size() == 3; }));
  EXPECT_EQ(r.got[0].second, 1u);
  EXPECT_EQ(r.got[2].second, 3u);
  os::UnregisterWindow(h);
}

TEST(Messages, RecordsAreFreedAfterHandlingAndWhenDropped) {
  Recorder r;
  HWND h = os::RegisterWindow(&r, nullptr);
  ASSERT_TRUE(os::PostRecord(h, WM_USER + 2, std::make_unique<std::string>("hello")));
  ASSERT_TRUE(PumpUntil([&] { return r.texts.size() == 1; }));
  EXPECT_EQ(r.texts[0], "hello");
  EXPECT_EQ(os::LiveRecords(), 0);

  // Queued, then the window goes: the messages are dropped and their records freed.
  for (int i = 0; i < 5; ++i) os::PostRecord(h, WM_USER + 3, std::make_unique<Counted>());
  EXPECT_EQ(Counted::alive, 5);
  os::UnregisterWindow(h);
  QCoreApplication::processEvents();
  EXPECT_EQ(Counted::alive, 0);
  // Still just "hello": the five dropped messages never reached the window.
  EXPECT_EQ(r.got.size(), 1u);

  // Posting to a handle that is gone fails and frees at once.
  EXPECT_FALSE(os::PostRecord(h, WM_USER + 3, std::make_unique<Counted>()));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(os::PendingMessages(), 0);
}

TEST(Messages, SendMessageFromAnotherThreadWaitsForTheResult) {
  Recorder r;
  HWND h = os::RegisterWindow(&r, nullptr);
  EXPECT_EQ(SendMessage(h, WM_USER, 4, 5), 9);  // UI thread: direct call
  std::atomic<LRESULT> result{-1};
  std::thread other([&] { result = SendMessage(h, WM_USER, 10, 1); });
  // The other thread is blocked until this loop handles its message; joining it first would
  // deadlock. The -1 marks "no result yet", as the real one is 10 + 1 = 11.
  ASSERT_TRUE(PumpUntil([&] { return result != -1; }));
  other.join();
  EXPECT_EQ(result, 11);
  os::UnregisterWindow(h);
  // A handle that is gone gives 0, not the 2 the Recorder would return.
  EXPECT_EQ(SendMessage(h, WM_USER, 1, 1), 0);
}

TEST(Messages, TimersTickUntilKilledOrWindowGone) {
  Recorder r;
  HWND h = os::RegisterWindow(&r, nullptr);
  SetTimer(h, 7, 10);
  ASSERT_TRUE(PumpUntil([&] { return r.got.size() >= 3; }));
  for (auto& [msg, id] : r.got) {
    EXPECT_EQ(msg, WM_TIMER);
    EXPECT_EQ(id, 7u);
  }
  EXPECT_TRUE(KillTimer(h, 7));
  // The first call removed the timer, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(h, 7));
  size_t after = r.got.size();
  // Left running on purpose: unregistering the window has to stop it. The 100 ms that follow would
  // hold about ten ticks.
  SetTimer(h, 8, 10);
  os::UnregisterWindow(h);
  PumpFor(100);
  EXPECT_EQ(r.got.size(), after);
}

TEST(Messages, QuitEndsTheLoopWithItsCode) {
  // Posted from inside the loop, because a quit requested before exec() starts would have no
  // effect.
  QTimer::singleShot(0, [] { PostQuitMessage(3); });
  EXPECT_EQ(QCoreApplication::exec(), 3);
}
