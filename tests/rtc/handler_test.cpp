// The event handler turns engine events into posted window messages with owned records;
// the holder wraps the engine for the program.
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "base/file_locations.h"
#include "platform/os/messages.h"
#include "platform/rtc/channel_name.h"
#include "platform/rtc/engine_log.h"
#include "rtc/ag_engine_event_handler.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace agora::rtc;
using rtctest::PumpUntil;

// Copies what each message carried while its record is alive.
struct Received {
  // Identifies the message; the meaning of the other fields depends on it, as the switch in
  // HandleWindowMessage sets them.
  UINT msg = 0;
  std::string text;
  // Three numbers taken from the record in an order chosen per message. Those a message doesn't
  // use stay 0, which is what the expected table compares against.
  long long a = 0, b = 0, c = 0;
  // Tells a warning without any text from one with an empty text, since both leave text empty.
  bool textNull = false;
  bool hasArray = false;
};

// A message target that registers itself for the length of its life, so its handle stops being
// valid when the object is destroyed. RecordsOfAWindowThatWentAwayAreFreed relies on that.
class Window : public os::IMessageTarget {
 public:
  explicit Window(bool onlyVolume = false) : onlyVolume_(onlyVolume) {
    // The registration holds this object's own address, so a Window has to stay where it was
    // constructed.
    hwnd = os::RegisterWindow(this, nullptr);
  }
  ~Window() override { os::UnregisterWindow(hwnd); }

  LRESULT HandleWindowMessage(UINT msg, WPARAM w, LPARAM l) override {
    // A volume-only window counts any other message in ignored and records nothing, so a test can
    // tell a misrouted event from an absent one.
    if (onlyVolume_ && msg != WM_RTC_AUDIO_VOLUME) {
      ++ignored;
      return 0;
    }
    Received r;
    r.msg = msg;
    switch (msg) {
      case WM_RTC_JOIN_SUCCESS:
      case WM_RTC_REJOIN_SUCCESS: {
        // The message parameter is a pointer to the record. Its text is copied into a string here
        // because the record is freed after handling.
        auto* rec = reinterpret_cast<RtcJoinRecord*>(w);
        r.text = rec->channel.get();
        r.a = rec->uid;
        r.b = rec->elapsed;
        break;
      }
      case WM_RTC_AUDIO_VOLUME: {
        auto* rec = reinterpret_cast<RtcVolumeRecord*>(w);
        r.a = rec->count;
        r.b = rec->totalVolume;
        r.hasArray = rec->speakers != nullptr;
        // Reads the last entry to show that the whole array was copied: with FireAll's two
        // speakers that is index 1, volume 200. A non-null array therefore needs a count of at
        // least 1.
        if (rec->speakers) r.c = rec->speakers[rec->count - 1].volume;
        break;
      }
      case WM_RTC_LEAVE_CHANNEL:
      case WM_RTC_STATS: {
        auto* rec = reinterpret_cast<RtcStats*>(w);
        r.a = rec->duration;
        // Times ten keeps one decimal in an integer: 12.5 becomes 125 and 40.2 becomes 402. The
        // cast drops anything beyond that.
        r.b = static_cast<long long>(rec->cpuAppUsage * 10);
        r.c = static_cast<long long>(rec->cpuTotalUsage * 10);
        break;
      }
      case WM_RTC_LASTMILE_QUALITY: r.a = *reinterpret_cast<int*>(w); break;
      case WM_RTC_LOCAL_VIDEO_STATS: {
        auto* rec = reinterpret_cast<RtcLocalVideoRecord*>(w);
        r.a = rec->sentBitrate;
        r.b = rec->sentFrameRate;
        r.c = rec->bitrateLowered ? 1 : 0;
        break;
      }
      case WM_RTC_CONNECTION_LOST:
        // This message is read without a record: both parameters are kept as plain numbers, and
        // the table expects 0 for each.
        r.a = static_cast<long long>(w);
        r.b = l;
        break;
      case WM_RTC_VIDEO_DEVICE_STATE: {
        auto* rec = reinterpret_cast<RtcDeviceStateRecord*>(w);
        r.text = rec->deviceId.get();
        r.a = rec->deviceType;
        r.b = rec->deviceState;
        break;
      }
      case WM_RTC_STREAM_PUBLISHED:
      case WM_RTC_STREAM_UNPUBLISHED:
        r.text = RtcMessageUrl(w);
        // The address comes through the first parameter and the result code travels as a number in
        // the second; for an unpublished stream the tests expect 0 there.
        r.a = l;
        break;
      case WM_RTC_NETWORK_QUALITY: {
        auto* rec = reinterpret_cast<RtcNetworkQualityRecord*>(w);
        r.a = rec->uid;
        r.b = rec->txQuality;
        r.c = rec->rxQuality;
        break;
      }
      case WM_RTC_WARNING: {
        auto* rec = reinterpret_cast<RtcWarningRecord*>(w);
        r.a = rec->code;
        r.textNull = rec->message == nullptr;
        if (rec->message) r.text = rec->message.get();
        break;
      }
      // A message without a case is still recorded, with default values, so an unexpected one
      // shows up in the size checks.
      default: break;
    }
    received.push_back(r);
    return 0;
  }

  HWND hwnd = nullptr;
  std::vector<Received> received;
  int ignored = 0;

 private:
  bool onlyVolume_;
};

// Handles messages until none is pending or 3 seconds have passed. The time-out isn't reported
// here; it shows in the checks that follow.
void Drain() {
  PumpUntil([] { return os::PendingMessages() == 0; }, 3000);
}

// Calls every callback the handler acts on once.
void FireAll(CAGEngineEventHandler& h) {
  RtcStats stats;
  stats.duration = 61;
  stats.cpuAppUsage = 12.5;
  stats.cpuTotalUsage = 40.2;
  LocalVideoStats video;
  video.sentBitrate = 1290;
  video.sentFrameRate = 15;
  video.bitrateLowered = true;
  // Two entries with different volumes, 100 and 200, so that reading the wrong one would be
  // noticed.
  AudioVolumeInfo speakers[2] = {{0, 100, 1, 0}, {7, 200, 0, 0}};
  // The order of these calls is the order of the rows in PostsEachEventWithItsRecord; change both
  // together.
  h.onWarning(1001, "3 frames dropped");
  h.onJoinChannelSuccess("20240105", 42, 12);
  h.onRejoinChannelSuccess("20240105", 42, 3400);
  h.onLeaveChannel(stats);
  h.onLastmileQuality(2);
  h.onConnectionLost();
  h.onRtcStats(stats);
  h.onNetworkQuality(0, 1, 3);
  h.onLocalVideoStats(video);
  h.onAudioVolumeIndication(speakers, 2, 180);
  h.onVideoDeviceStateChanged("usb-0000:00:14.0-1", 3, 8);
  h.onStreamPublished("rtmp://127.0.0.1/live/a", 11);
  h.onStreamUnpublished("rtmp://127.0.0.1/live/a");
  // The last two calls are expected to post nothing, so 15 calls give 13 messages.
  h.onConnectionInterrupted();
  h.onError(1, "ignored");
}

TEST(EventHandler, PostsEachEventWithItsRecord) {
  Window window;
  CAGEngineEventHandler handler;
  handler.SetEventWindow(window.hwnd);
  FireAll(handler);
  Drain();
  struct Expect {
    UINT msg;
    std::string text;
    long long a, b, c;
  } expected[] = {
      {WM_RTC_WARNING, "3 frames dropped", 1001, 0, 0},
      {WM_RTC_JOIN_SUCCESS, "20240105", 42, 12, 0},
      {WM_RTC_REJOIN_SUCCESS, "20240105", 42, 3400, 0},
      {WM_RTC_LEAVE_CHANNEL, "", 61, 125, 402},
      {WM_RTC_LASTMILE_QUALITY, "", 2, 0, 0},
      {WM_RTC_CONNECTION_LOST, "", 0, 0, 0},
      {WM_RTC_STATS, "", 61, 125, 402},
      {WM_RTC_NETWORK_QUALITY, "", 0, 1, 3},
      {WM_RTC_LOCAL_VIDEO_STATS, "", 1290, 15, 1},
      {WM_RTC_AUDIO_VOLUME, "", 2, 180, 200},
      {WM_RTC_VIDEO_DEVICE_STATE, "usb-0000:00:14.0-1", 3, 8, 0},
      {WM_RTC_STREAM_PUBLISHED, "rtmp://127.0.0.1/live/a", 11, 0, 0},
      {WM_RTC_STREAM_UNPUBLISHED, "rtmp://127.0.0.1/live/a", 0, 0, 0},
  };
  // Has to stop the test on a mismatch, because the loop below indexes received by the size of the
  // table.
  ASSERT_EQ(window.received.size(), std::size(expected)) << "interruptions and errors post nothing";
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& r = window.received[i];
    EXPECT_EQ(r.msg, expected[i].msg) << i;
    EXPECT_EQ(r.text, expected[i].text) << i;
    EXPECT_EQ(r.a, expected[i].a) << i;
    EXPECT_EQ(r.b, expected[i].b) << i;
    EXPECT_EQ(r.c, expected[i].c) << i;
  }
  EXPECT_EQ(os::LiveRecords(), 0) << "every record freed after handling";
}

TEST(EventHandler, DropsEventsWithoutAWindowAllocatingNothing) {
  CAGEngineEventHandler handler;
  FireAll(handler);
  // Checked without draining first, so a message posted by mistake would still be counted here.
  EXPECT_EQ(os::PendingMessages(), 0);
  EXPECT_EQ(os::LiveRecords(), 0);
}

TEST(EventHandler, ATestWindowTakesOnlyTheVolumeReportsTheRoomKeepsTheRest) {
  Window room;
  Window audioTest(/*onlyVolume=*/true);
  CAGEngineEventHandler handler;
  handler.SetEventWindow(room.hwnd);
  handler.SetVolumeWindow(audioTest.hwnd);
  FireAll(handler);
  Drain();
  ASSERT_EQ(audioTest.received.size(), 1u);
  EXPECT_EQ(audioTest.received[0].msg, WM_RTC_AUDIO_VOLUME);
  EXPECT_EQ(audioTest.ignored, 0) << "no room event reaches the test window";
  // FireAll leads to 13 messages; one went to the test window, which leaves 12.
  EXPECT_EQ(room.received.size(), 12u) << "every other event reaches the room";
  for (const auto& r : room.received) EXPECT_NE(r.msg, WM_RTC_AUDIO_VOLUME);
  EXPECT_EQ(os::LiveRecords(), 0);
  // Without a volume window the reports go to the room.
  handler.SetVolumeWindow(nullptr);
  // A report with no speakers is still posted, which brings the room from 12 messages to 13.
  handler.onAudioVolumeIndication(nullptr, 0, 9);
  Drain();
  ASSERT_EQ(room.received.size(), 13u);
  EXPECT_EQ(room.received.back().msg, WM_RTC_AUDIO_VOLUME);
}

TEST(EventHandler, CopiesOutliveTheEnginesBuffers) {
  Window window;
  CAGEngineEventHandler handler;
  handler.SetEventWindow(window.hwnd);
  {
    std::string url = "rtmp://127.0.0.1:1935/live/freed-right-after";
    handler.onStreamPublished(url.c_str(), 0);
    // Overwrites the caller's buffer while the message is still waiting. The text checked below
    // can be right only if the handler took its own copy during the call.
    std::memset(url.data(), 'X', url.size());
  }
  handler.onWarning(1002, nullptr);
  handler.onAudioVolumeIndication(nullptr, 0, 77);
  // A valid entry passed with a count of 0: the count decides whether an array is made, not the
  // pointer.
  AudioVolumeInfo one{0, 5, 0, 0};
  handler.onAudioVolumeIndication(&one, 0, 9);
  Drain();
  ASSERT_EQ(window.received.size(), 4u);
  EXPECT_EQ(window.received[0].text, "rtmp://127.0.0.1:1935/live/freed-right-after");
  EXPECT_EQ(window.received[0].a, 0);
  EXPECT_TRUE(window.received[1].textNull) << "no message text: a null text";
  EXPECT_FALSE(window.received[2].hasArray);
  EXPECT_EQ(window.received[2].a, 0);
  EXPECT_EQ(window.received[2].b, 77);
  EXPECT_FALSE(window.received[3].hasArray) << "count 0: no array even with entries given";
}

TEST(EventHandler, RecordsOfAWindowThatWentAwayAreFreed) {
  CAGEngineEventHandler handler;
  {
    // The window is destroyed at the end of this block with its messages still undelivered; the
    // handler outlives it and keeps the old handle.
    Window window;
    handler.SetEventWindow(window.hwnd);
    FireAll(handler);
  }
  Drain();
  EXPECT_EQ(os::LiveRecords(), 0);
  FireAll(handler);  // the handle is gone: posting fails and frees at once
  EXPECT_EQ(os::LiveRecords(), 0);
}

TEST(EventHandler, EventsFromSeveralThreadsAtOnce) {
  Window window;
  CAGEngineEventHandler handler;
  handler.SetEventWindow(window.hwnd);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&handler, t] {
      for (int i = 0; i < 200; ++i) {
        // The temporary string dies when the call returns, so this too depends on the handler
        // copying the address.
        handler.onStreamPublished(("rtmp://127.0.0.1/live/" + std::to_string(t)).c_str(), i);
        handler.onNetworkQuality(static_cast<uid_t>(t), 1, 2);
      }
    });
  // Joined before draining: otherwise Drain could find the queue empty for a moment and stop while
  // the threads are still posting.
  for (auto& th : threads) th.join();
  Drain();
  // 4 threads times 200 rounds times 2 events make 1600; fewer would mean that events were lost
  // between threads.
  EXPECT_EQ(window.received.size(), 1600u);
  EXPECT_EQ(os::LiveRecords(), 0);
}

// ---- the holder ----

class Holder : public ::testing::Test {
 protected:
  void SetUp() override {
    // spdlog refuses to register a second logger under a name in use, so one left from earlier has
    // to go first.
    spdlog::drop("Vistrel");
    // Keeps the latest 100 lines; older ones are overwritten, so Logged has to be asked before
    // much more is written.
    ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    auto logger = std::make_shared<spdlog::logger>("Vistrel", ring);
    // Level, a space, then the text. The lines passed to Logged start with "error" or "info"
    // because of this pattern.
    logger->set_pattern("%l %v");
    spdlog::register_logger(logger);
  }
  void TearDown() override { spdlog::drop("Vistrel"); }
  // True if a buffered line contains the given text. The match is a substring, and order between
  // lines isn't checked.
  bool Logged(const std::string& line) {
    for (const auto& l : ring->last_formatted())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring;
};

TEST_F(Holder, ParameterTextsNeedTheEngineInitialised) {
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance(nullptr);
  // An event handler already set is taken as the sign of an initialised engine. The engine is
  // shared by the whole process, so the checks before initialisation make sense only if no earlier
  // test has done it.
  if (dynamic_cast<IEngineServices*>(CAgoraEngineHolder::Engine())->eventHandler())
    GTEST_SKIP() << "the process's engine was initialised by an earlier test";
  EXPECT_EQ(holder->SetLocalVideo(true), -7);
  EXPECT_EQ(holder->SetLoopbackRecording(true), -7);
  EXPECT_FALSE(holder->SetSdkLogFile(nullptr));
  // A refused join must also leave the channel name empty, as the next check shows.
  EXPECT_FALSE(holder->Join("room", 1));
  EXPECT_EQ(holder->Channel(), "");
  holder = CAgoraEngineHolder::Instance("first-identifier");
  CAgoraEngineHolder::Instance("second-identifier");
  EXPECT_EQ(holder->AppId(), "first-identifier") << "the first identifier is kept";
  EXPECT_EQ(holder->SetLocalVideo(false), 0);
  // The call succeeds although the interval is below zero; the value the engine received is looked
  // up below.
  EXPECT_EQ(holder->SetVolumeIndication(-5, 10, true), 0);
  auto* services = dynamic_cast<IEngineServices*>(CAgoraEngineHolder::Engine());
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(services->volumeIndication().interval, 0) << "a negative interval is sent as 0";
  EXPECT_TRUE(services->volumeIndication().vad);
  EXPECT_FALSE(holder->SdkVersion().empty());
}

TEST_F(Holder, LogFileFallsBackToTheLogFolder) {
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance("app");
  const std::string beside = locations::EngineLogFile();
  testsupport::TempDir dir;
  // A named file that doesn't exist is no failure: the call returns true and the log goes to the
  // default file.
  ASSERT_TRUE(holder->SetSdkLogFile(dir.file("does-not-exist.log").c_str()));
  EXPECT_EQ(brvrtc::LogFile(), beside);
  // The file has to exist before it is named, otherwise the default would be used as above.
  testsupport::WriteFile(dir.file("engine.log"), "");
  ASSERT_TRUE(holder->SetSdkLogFile(dir.file("engine.log").c_str()));
  EXPECT_EQ(brvrtc::LogFile(), dir.file("engine.log"));
  // Null selects the default file again, which also moves the process's log out of the temporary
  // folder before that folder's object is destroyed.
  ASSERT_TRUE(holder->SetSdkLogFile(nullptr));
  EXPECT_EQ(brvrtc::LogFile(), beside);
}

// The holder opens no box: the broadcast controller tells the speaker.
TEST_F(Holder, RefusedPushIsLoggedAndOpensNoBox) {
  // The checks up to the matching unsetenv are EXPECTs, which carry on after a failure, so the
  // variable doesn't leak into later tests.
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance("app");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(holder->AddCdnPush("http://127.0.0.1/live/not-rtmp"));  // not in a channel either
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.find("messagebox:"), std::string::npos) << shown;
  // A refused push leaves two lines, the attempt at info level and the failure at error level.
  EXPECT_TRUE(Logged("error 设置推流失败:http://127.0.0.1/live/not-rtmp"));
  EXPECT_TRUE(Logged("info 设置推流:http://127.0.0.1/live/not-rtmp"));
  // Removing an address that was never added returns false, yet the attempt is logged.
  EXPECT_FALSE(holder->RemoveCdnPush("rtmp://127.0.0.1/live/never-added"));
  EXPECT_TRUE(Logged("info 移除推流:rtmp://127.0.0.1/live/never-added"));
  unsetenv("BRV_UI_MESSAGEBOX");
}

TEST_F(Holder, JoinKeepsTheChannelOnlyWhenAccepted) {
  Window room;
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance("app");
  ASSERT_TRUE(holder->PrepareForLiveRoom(room.hwnd));
  EXPECT_EQ(holder->EventWindow(), room.hwnd);
  EXPECT_TRUE(holder->VideoOn());
  EXPECT_EQ(holder->Channel(), "");
  ASSERT_TRUE(holder->Join("20240105", 5));
  // The name is there as soon as Join returns, before the success message has been handled; that
  // message is waited for next.
  EXPECT_EQ(holder->Channel(), "20240105");
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& r : room.received)
          if (r.msg == WM_RTC_JOIN_SUCCESS) return true;
        return false;
      },
      5000));
  holder->SetLocalUid(5);
  EXPECT_EQ(holder->LocalUid(), 5u);
  EXPECT_FALSE(holder->Join("other", 6)) << "already in a channel";
  // The refused join to "other" must not replace the name of the channel still joined.
  EXPECT_EQ(holder->Channel(), "20240105");
  EXPECT_TRUE(holder->SwitchVideo(false));
  EXPECT_FALSE(holder->VideoOn());
  EXPECT_TRUE(holder->Leave());
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& r : room.received)
          if (r.msg == WM_RTC_LEAVE_CHANNEL) return true;
        return false;
      },
      5000));
  // A meeting number the engine refuses as a name joins under one made from it.
  for (const std::string& number : {std::string("88/01"), std::string(100, 'c')}) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(holder->Join(number, 5));
    // Channel gives the name actually joined, not the meeting number. Both numbers here, one with
    // a slash and one of 100 characters, are refused as they stand.
    EXPECT_EQ(holder->Channel(), brvrtc::ChannelNameFor(number));
    EXPECT_TRUE(brvrtc::ValidChannelName(holder->Channel()));
    // Needed in each round, because a join while in a channel is refused.
    EXPECT_TRUE(holder->Leave());
  }
  // The holder outlives this test but the room window doesn't, so its handle is taken back before
  // the window is destroyed.
  holder->SetEventWindow(nullptr);
}

}  // namespace
