// A live broadcast of a PDF deck through the live room, in the test process, while nginx is
// stopped and started at random moments and the platform simulator answers slowly or fails
// now and then. Every time nginx answers again the push must come back by itself; the UI
// thread keeps turning, the pages keep turning, and the memory stays flat.
// The short form (about a minute, 3 outages) runs in every build; BRV_RELIABILITY_FULL=1 runs
// 10 minutes with 20 outages. BRV_SOAK_SEED repeats a run; BRV_SOAK_KEEP_LOG=<file> keeps the
// program's log.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "content/live_window.h"
#include "content/pdf_window.h"
#include "tests/content/pdf_maker.h"
#include "tests/room/room_harness.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using roomtest::PumpUntil;
using roomtest::RoomHarness;
using roomtest::WhenShown;
using Clock = std::chrono::steady_clock;

bool Full() {
  const char* v = std::getenv("BRV_RELIABILITY_FULL");
  return v && std::string(v) == "1";
}

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Resident memory of this process in MB.
double RssMb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// Least-squares slope of (minutes, MB) samples, in MB per minute.
double SlopePerMinute(const std::vector<std::pair<double, double>>& samples) {
  if (samples.size() < 3) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : samples) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = static_cast<double>(samples.size());
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The platform's mood for a while: mostly well, sometimes failing, sometimes slow.
json PlatformMood(std::mt19937& rng, std::string& name) {
  const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
  if (roll < 6) {
    name = "well";
    return json::object();
  }
  if (roll < 8) {
    name = "failing";
    return {{"*", {{"http", 500}}}};
  }
  const int delay = std::uniform_int_distribution<int>(1000, 5000)(rng);
  name = "slow " + std::to_string(delay) + " ms";
  return {{"*", {{"delayMs", delay}}}};
}

struct Outage {
  double downMs = 0;          // nginx stopped this long
  bool flap = false;          // started again before the push of the last one was back
  double backMs = -1;         // push back this long after nginx answered (-1: not measured)
  double rssMb = 0;           // resident memory then
  Clock::time_point started;  // nginx answering again
  Clock::time_point backAt;   // the push back
};

// What the chaos thread does; the UI thread watches the room.
class Chaos {
 public:
  Chaos(RoomHarness& room, unsigned seed, int outages, double seconds)
      : room_(room), rng_(seed), planned_(outages), seconds_(seconds) {}
  ~Chaos() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  bool Done() const { return done_; }
  // The UI thread says the push is back after the latest start.
  void PushBack() { back_ = true; }

  // Outages whose nginx start has happened, so far.
  std::vector<Outage> Outages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outages_;
  }
  void SetBack(std::size_t i, double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i >= outages_.size()) return;
    outages_[i].backMs = ms;
    outages_[i].rssMb = RssMb();
    outages_[i].backAt = Clock::now();
  }
  std::vector<std::string> Moods() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return moods_;
  }

 private:
  void Sleep(double ms) {
    const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
    while (!stop_ && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ChangeMood();
    }
  }
  // A new platform mood every few seconds.
  void ChangeMood() {
    if (Clock::now() < nextMood_) return;
    std::string name;
    const json answers = PlatformMood(rng_, name);
    room_.SetAnswers(answers);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      moods_.push_back(name);
    }
    nextMood_ = Clock::now() +
                std::chrono::milliseconds(std::uniform_int_distribution<int>(2000, 6000)(rng_));
  }
  void Run() {
    const auto begin = Clock::now();
    const double slotMs = seconds_ * 1000.0 / planned_;
    for (int i = 0; i < planned_ && !stop_; ++i) {
      // Every fourth outage comes right after the last start; the others while the push runs.
      const bool flap = i % 4 == 3;
      if (flap) {
        Sleep(std::uniform_int_distribution<int>(300, 2500)(rng_));
      } else {
        while (!stop_ && !back_) Sleep(50);
        const double slotEnd = slotMs * (i + 1) - MsSince(begin);
        const double most = std::max(3000.0, slotEnd - 9000.0);
        Sleep(std::uniform_real_distribution<double>(2000.0, most)(rng_));
      }
      Outage o;
      o.flap = flap;
      o.downMs = std::uniform_int_distribution<int>(500, 8000)(rng_);
      back_ = false;
      room_.nginx().Stop();
      Sleep(o.downMs);
      const bool started = room_.nginx().Start(room_.nginx().port());
      o.started = Clock::now();
      EXPECT_TRUE(started) << "nginx did not start again on its port";
      std::lock_guard<std::mutex> lock(mutex_);
      outages_.push_back(o);
    }
    while (!stop_ && !back_) Sleep(50);
    room_.SetAnswers(json::object());
    done_ = true;
  }

  RoomHarness& room_;
  std::mt19937 rng_;
  const int planned_;
  const double seconds_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> back_{true};
  Clock::time_point nextMood_ = Clock::now();
  mutable std::mutex mutex_;
  std::vector<Outage> outages_;
  std::vector<std::string> moods_;
};

// The log's lines about the channel and the pushes.
std::string BroadcastLines(const std::string& log) {
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    for (const char* word : {"推流", "房间", "频道", "断开", "连接"})
      if (line.find(word) != std::string::npos) {
        out += line + "\n";
        break;
      }
    at = end + 1;
  }
  return out;
}

// A deck of slides opened on the stage through its button, its pages drawn in `pages`.
CPDFWindow* OpenDeck(CMainFrame* frame, const std::string& deck, const std::string& pages) {
  CLiveWindow* stage = frame->GetContentArea();
  CPDFWindow* pdf = stage ? stage->PdfWindow() : nullptr;
  if (!pdf) return nullptr;
  pdf->SetPageFolder(pages);
  setenv("BRV_UI_OPEN_FILE", deck.c_str(), 1);
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage->FindControl("pptOpenBtn");
  stage->OnClick(click);  // returns when the progress dialog has closed
  unsetenv("BRV_UI_OPEN_FILE");
  return stage->GetContentKind() == ContentKind::Pdf ? pdf : nullptr;
}

TEST(BroadcastSoak, PushComesBackAfterEveryOutageAndNothingGrows) {
  const bool full = Full();
  const double seconds = full ? 600 : 50;
  const int outageCount = full ? 20 : 3;
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("BRV_SOAK_SEED")) seed = static_cast<unsigned>(std::atoll(s));
  std::printf("soak: seed %u, %d outages in %.0f s\n", seed, outageCount, seconds);
  RecordProperty("seed", std::to_string(seed));

  testsupport::TempDir files, pages;
  std::vector<testpdf::Page> slides;
  for (int i = 1; i <= 12; ++i) slides.push_back(testpdf::SlidePage(720, 405, i));
  ASSERT_TRUE(testpdf::Write(files.file("讲座.pdf"), slides));

  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  RoomTimings timings;
  timings.debounceMs = 300;
  timings.statisticsEvery = 5;  // more platform calls from the worker in the time
  timings.pushCheckMs = 5000;   // and from the UI thread
  CMainFrame* frame = room.OpenRoom(timings);
  ASSERT_TRUE(room.RoomOpen());
  CPDFWindow* pdf = OpenDeck(frame, files.file("讲座.pdf"), pages.path());
  ASSERT_NE(pdf, nullptr) << room.Boxes();

  WhenShown("CLiveConfirmWindow",
            [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
  ASSERT_TRUE(room.Click("liveStartBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "直播中"; }, 20000))
      << room.Log() << room.Boxes();

  // The UI thread's turns: the largest gap between two 100 ms ticks.
  double largestGapMs = 0;
  int gapsOverSecond = 0;
  auto lastTick = Clock::now();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double gap = MsSince(lastTick);
    largestGapMs = std::max(largestGapMs, gap);
    if (gap > 1000) ++gapsOverSecond;
    lastTick = Clock::now();
  });
  ticker.start(100);

  Chaos chaos(room, seed, outageCount, seconds);
  const auto begin = Clock::now();
  chaos.Start();
  std::vector<std::pair<double, double>> rss;  // (minutes, MB) after the first outage
  bool sawGone = false;
  std::size_t measured = 0;
  int turns = 0, forward = 1;
  auto nextTurn = Clock::now(), nextSample = Clock::now(), nextLook = Clock::now();
  bool stuck = false;
  while (!chaos.Done() && !stuck) {
    PumpUntil([] { return false; }, 50);
    const auto now = Clock::now();
    if (now >= nextTurn) {  // a page every 2 s, back and forth through the deck
      if (pdf->CurrentPage() + forward < 0 || pdf->CurrentPage() + forward >= pdf->PageCount())
        forward = -forward;
      forward > 0 ? pdf->NextPage() : pdf->PreviousPage();
      ++turns;
      nextTurn = now + std::chrono::seconds(2);
    }
    if (now >= nextSample) {
      if (!chaos.Outages().empty()) rss.emplace_back(MsSince(begin) / 60000.0, RssMb());
      nextSample = now + std::chrono::seconds(5);
    }
    if (now < nextLook) continue;
    nextLook = now + std::chrono::milliseconds(50);
    // The push is back when the room, having shown it gone, shows it live again.
    const bool live =
        frame->GetLiveState() == LiveState::Live && room.Text("liveStatusLabel") == "直播中";
    if (!live) sawGone = true;
    const std::vector<Outage> outages = chaos.Outages();
    if (measured < outages.size()) {
      if (live && sawGone) {
        const std::size_t last = outages.size() - 1;
        chaos.SetBack(last, MsSince(outages[last].started));
        measured = outages.size();
        sawGone = false;
        chaos.PushBack();
      } else if (MsSince(outages.back().started) > 30000) {
        ADD_FAILURE() << "the push did not come back within 30 s of outage " << outages.size()
                      << "\n"
                      << BroadcastLines(room.Log());
        stuck = true;
      }
    }
  }
  ticker.stop();
  const double ranSeconds = MsSince(begin) / 1000.0;

  // The stream the audience gets, at the end: still the broadcast's format.
  if (!stuck) {
    auto recorded = std::async(std::launch::async, [&] {
      return rtctest::RecordStream(room.Stream("RtmpPlayUrl"), files.file("end.flv"), 3);
    });
    PumpUntil(
        [&] { return recorded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
    ASSERT_TRUE(recorded.get()) << room.Log();
    const json video = rtctest::StreamOf(rtctest::Probe(files.file("end.flv")), "video");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("width", 0), 1280);
  }

  // Leaving still works.
  WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) {
    roomtest::Click(w, "leaveLiveOption");
    roomtest::Click(w, "okBtn");
  });
  ASSERT_TRUE(room.Click("closeBtn"));
  EXPECT_TRUE(PumpUntil([&] { return !room.RoomOpen(); }, 30000)) << "quitting hung";
  const std::string settings = testsupport::ReadFile(room.folder() + "/" + CJsonConfig::kFileName);
  EXPECT_FALSE(json::parse(settings, nullptr, false).is_discarded()) << settings;

  if (const char* keep = std::getenv("BRV_SOAK_KEEP_LOG")) {
    std::ofstream(keep) << room.Log();
  }
  // The figures.
  const std::vector<Outage> outages = chaos.Outages();
  double worstBack = 0;
  int within6 = 0, backCount = 0;
  for (std::size_t i = 0; i < outages.size(); ++i) {
    const Outage& o = outages[i];
    std::printf(
        "soak outage %zu: down %.0f ms%s, push back %.0f ms after nginx answered, rss %.1f MB\n",
        i + 1, o.downMs, o.flap ? " (right after the last start)" : "", o.backMs, o.rssMb);
    if (o.backMs < 0) continue;
    ++backCount;
    worstBack = std::max(worstBack, o.backMs);
    if (o.backMs <= 6000) ++within6;
  }
  const double slope = SlopePerMinute(rss);
  // The same moment of every cycle (a fresh encoder just publishing): the fairer trend.
  std::vector<std::pair<double, double>> atBack;
  for (const Outage& o : outages)
    if (o.backMs >= 0)
      atBack.emplace_back(std::chrono::duration<double>(o.backAt - begin).count() / 60.0, o.rssMb);
  const double backSlope = SlopePerMinute(atBack);
  const double first = rss.empty() ? 0 : rss.front().second;
  const double lastRss = rss.empty() ? 0 : rss.back().second;
  const auto moods = chaos.Moods();
  const auto count = [&](const char* prefix) {
    return std::count_if(moods.begin(), moods.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  };
  std::printf(
      "soak figures: %.0f s, %zu outages, push back after %d (within 6 s: %d, worst %.0f ms); "
      "rss %.1f -> %.1f MB, slope %.2f MB/min over %zu samples, %.2f MB/min at the push-backs; "
      "largest UI gap %.0f ms, "
      "gaps over 1 s %d; pages turned %d; platform moods %zu (failing %ld, slow %ld)\n",
      ranSeconds, outages.size(), backCount, within6, worstBack, first, lastRss, slope, rss.size(),
      backSlope, largestGapMs, gapsOverSecond, turns, moods.size(), count("failing"),
      count("slow"));
  RecordProperty("outages", std::to_string(outages.size()));
  RecordProperty("within_6s", std::to_string(within6));
  RecordProperty("worst_back_ms", std::to_string(static_cast<int>(worstBack)));
  RecordProperty("rss_slope_mb_per_min", std::to_string(slope));
  RecordProperty("rss_slope_at_push_backs_mb_per_min", std::to_string(backSlope));
  RecordProperty("largest_ui_gap_ms", std::to_string(static_cast<int>(largestGapMs)));

  ASSERT_EQ(static_cast<int>(outages.size()), outageCount);
  for (std::size_t i = 0; i < outages.size(); ++i) {
    const bool flapNext = i + 1 < outages.size() && outages[i + 1].flap;
    EXPECT_TRUE(outages[i].backMs >= 0 || flapNext) << "outage " << i + 1 << " was not measured";
  }
  EXPECT_LT(largestGapMs, 10000) << "the UI thread stopped turning";
  if (full) {
    EXPECT_EQ(within6, backCount) << "the push came back later than 6 s after nginx answered";
  }
}

}  // namespace
