// The program's way to broadcast: a window captured and pushed through CAgoraEngineHolder
// arrives at the local RTMP server as the stream the layout asks for, and looks like the
// window.
#include <atomic>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/window_capture.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"

namespace {

using rtctest::PumpUntil;

// The live room's stand-in: keeps what the messages carried.
class EventWindow : public os::IMessageTarget {
 public:
  // Copies what it needs out of the record behind w and keeps no pointer to it, so the test can
  // read the fields long after the handler returned. Messages not listed here are dropped, and
  // each one is answered with 0.
  LRESULT HandleWindowMessage(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case WM_RTC_JOIN_SUCCESS:
        joinedUid = reinterpret_cast<RtcJoinRecord*>(w)->uid;
        joinedChannel = reinterpret_cast<RtcJoinRecord*>(w)->channel.get();
        break;
      case WM_RTC_STREAM_PUBLISHED:
        publishedUrl = RtcMessageUrl(w);
        publishCode = static_cast<int>(l);
        break;
      case WM_RTC_STREAM_UNPUBLISHED: unpublishedUrl = RtcMessageUrl(w); break;
      case WM_RTC_LEAVE_CHANNEL: left = true; break;
      case WM_RTC_LOCAL_VIDEO_STATS:
        frameRate = reinterpret_cast<RtcLocalVideoRecord*>(w)->sentFrameRate;
        break;
      default: break;
    }
    return 0;
  }
  // Zero stands for "not joined yet": the wait after Join ends at the first other value.
  unsigned int joinedUid = 0;
  std::string joinedChannel;
  std::string publishedUrl, unpublishedUrl;
  // Starts below zero because 0 is the success code: the wait for the publish ends at any value
  // from 0 up, so a start value of 0 would pass before an outcome had come.
  int publishCode = -1;
  bool left = false;
  int frameRate = -1;
};

TEST(HolderPush, CapturedWindowArrivesAsTheLayoutAsks) {
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  ASSERT_TRUE(server.Start());
  testsupport::TempDir dir;
  rtctest::TestCard card;
  card.show();
  rtctest::NoMessages content;
  HWND contentWindow = os::RegisterWindow(&content, &card);
  EventWindow room;
  HWND mainWindow = os::RegisterWindow(&room, nullptr);

  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(holder->PrepareForLiveRoom(mainWindow));
  ASSERT_TRUE(holder->StartWindowCapture(contentWindow));
  EXPECT_EQ(holder->SetLoopbackRecording(true), 0);
  EXPECT_TRUE(holder->StopPreview());
  ASSERT_TRUE(holder->Join("20240105", 0));
  // The join is asked with uid 0, and the uid in use comes back only with this message;
  // SetLocalUid needs it, so the wait must come first.
  ASSERT_TRUE(PumpUntil([&] { return room.joinedUid != 0; }, 5000));
  EXPECT_EQ(room.joinedChannel, "20240105");
  holder->SetLocalUid(room.joinedUid);

  std::string url = server.Url("live", "lecture");
  ASSERT_TRUE(holder->AddCdnPush(url));
  // A positive error code ends the wait too, so a refused publish fails at the next check instead
  // of using up the ten seconds.
  ASSERT_TRUE(PumpUntil([&] { return room.publishCode >= 0; }, 10000));
  ASSERT_EQ(room.publishCode, 0);
  EXPECT_EQ(room.publishedUrl, url);

  std::string file = dir.file("lecture.flv");
  ASSERT_TRUE(rtctest::RecordStream(url, file, 5));

  auto probe = rtctest::Probe(file);
  auto video = rtctest::StreamOf(probe, "video");
  auto audio = rtctest::StreamOf(probe, "audio");
  EXPECT_EQ(video.value("codec_name", ""), "h264");
  EXPECT_EQ(video.value("profile", ""), "High");
  EXPECT_EQ(video.value("width", 0), 1280);
  EXPECT_EQ(video.value("height", 0), 720);
  EXPECT_EQ(video.value("r_frame_rate", ""), "15/1");
  // The probe gives the bit rate as text. A missing one becomes 0 and fails the check below, which
  // accepts 1270700 to 1349300.
  double declared = std::atof(video.value("bit_rate", "0").c_str());
  EXPECT_NEAR(declared, 1310000, 1310000 * 0.03) << "the layout's bit rate";
  EXPECT_EQ(audio.value("codec_name", ""), "aac");
  EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  EXPECT_EQ(audio.value("channels", 0), 2);

  auto keys = rtctest::KeyFrameIndices(file);
  // With a single key frame the loop below would compare nothing and pass.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], 0) << "the stream starts at a key frame";
  // 30 pictures at 15 a second put a key frame every two seconds.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i] - keys[i - 1], 30);

  QImage expected(1280, 720, QImage::Format_RGB32);
  brvrtc::WindowCapturer::Render(&card, QRect(), expected);
  QImage decoded = rtctest::DecodeFrame(file, 2.0, 1280, 720);
  ASSERT_FALSE(decoded.isNull());
  double psnr = rtctest::Psnr(decoded, expected);
  RecordProperty("psnr_db", std::to_string(psnr));
  // With a peak of 255, 32 dB is a root mean square error of about 6.4 levels.
  EXPECT_GT(psnr, 32.0);
  // EXPECT_GT does not end the test, so the picture is also saved when the comparison failed.
  if (const char* keep = std::getenv("BRV_KEEP_FRAME")) decoded.save(keep);

  ASSERT_TRUE(holder->RemoveCdnPush(url));
  ASSERT_TRUE(PumpUntil([&] { return !room.unpublishedUrl.empty(); }, 5000));
  EXPECT_EQ(room.unpublishedUrl, url);
  ASSERT_TRUE(holder->Leave());
  ASSERT_TRUE(PumpUntil([&] { return room.left; }, 5000));
  os::UnregisterWindow(contentWindow);
  os::UnregisterWindow(mainWindow);
  // Messages still queued may hold records, so the queue is drained before the count of live ones
  // is checked.
  PumpUntil([] { return os::PendingMessages() == 0; }, 2000);
  EXPECT_EQ(os::LiveRecords(), 0);
}

}  // namespace
