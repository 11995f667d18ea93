// The local recording on real H.264 and AAC packets: the file ffprobe reads back, a copy
// taken mid-recording (a killed process), a full disk, and a sink that does not keep up.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/rtc/audio_encoder.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/recorder.h"
#include "platform/rtc/video_encoder.h"
#include "tests/support/temp_dir.h"

namespace {

using brvrtc::MediaPacket;
using brvrtc::Recorder;

// Runs the recorder on packets from the real encoders and judges the file from outside, through
// ffprobe. MakeLecture encodes a synthetic picture and sound once per length, MakeRecorder ties
// the recorder's events to a Seen, Feed hands the packets over and Probe reads the result back.
// The events are gathered under a mutex or in an atomic, so they may arrive on another thread than
// the test's. The tests call Join before they look at how the recording ended or at the finished
// file.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// `ok` says only that a video codec was named. A file can be ok and still make ffprobe complain,
// which is why the tests check `errors` separately.
struct Probed {
  bool ok = false;
  std::string videoCodec, audioCodec;
  double duration = 0;  // of the video stream, from its last packet
  std::vector<int> videoSizes;
  std::string errors;
};

// Asks ffprobe three times: for the streams, for each video packet, and for its complaints. The
// file name is put between single quotes for the shell, so it must not contain one.
Probed Probe(const std::string& file) {
  Probed r;
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw, and the
  // result keeps ok = false and duration 0.
  auto doc = nlohmann::json::parse(
      Shell("ffprobe -v error -show_streams -of json '" + file + "' 2>/dev/null"), nullptr, false);
  if (doc.is_discarded()) return r;
  for (const auto& s : doc.value("streams", nlohmann::json::array())) {
    if (s.value("codec_type", "") == "video") r.videoCodec = s.value("codec_name", "");
    if (s.value("codec_type", "") == "audio") r.audioCodec = s.value("codec_name", "");
  }
  // ffprobe prints the fields in its own order, not in the order asked for: the time comes first,
  // then the size. A line "1.066667,5321" gives a duration of at least 1.066667 and a picture of
  // 5321 bytes.
  std::string packets = Shell(
      "ffprobe -v error -select_streams v -show_entries packet=size,pts_time"
      " -of csv=p=0 '" +
      file + "' 2>/dev/null");
  std::size_t pos = 0;
  while (pos < packets.size()) {
    std::size_t end = packets.find('\n', pos);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = packets.size();
    std::string line = packets.substr(pos, end - pos);
    if (auto comma = line.find(','); comma != std::string::npos) {
      // The largest time is kept, not the last one read, because packets come in decode order and
      // their display times may go back.
      r.duration = std::max(r.duration, std::atof(line.c_str()));
      r.videoSizes.push_back(std::atoi(line.c_str() + comma + 1));
    }
    pos = end + 1;
  }
  // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
  // thrown away. The other way round both would be lost and every file would look free of errors.
  r.errors =
      Shell("ffprobe -v error -i '" + file + "' -show_entries format=duration 2>&1 >/dev/null");
  r.ok = !r.videoCodec.empty();
  return r;
}

// Owns the two codec parameter blocks through raw pointers and frees them in the destructor, so a
// copy would free them twice. It is therefore held by unique_ptr and handed out by reference.
struct Lecture {
  std::vector<MediaPacket> packets;
  std::vector<int> videoSizes;
  double lastPictureSeconds = 0;
  AVCodecParameters* video = avcodec_parameters_alloc();
  AVCodecParameters* audio = avcodec_parameters_alloc();
  AVRational videoTb{1, 15}, audioTb{1, 48000};
  ~Lecture() {
    avcodec_parameters_free(&video);
    avcodec_parameters_free(&audio);
  }
};

// Real packets of `seconds` of a moving picture and a sound, in the order an encoder hands
// them out (by time), one key frame a second.
const Lecture& MakeLecture(double seconds) {
  // Encoding is slow, so each length is encoded once per process and shared by the tests that ask
  // for it. The map has no lock: call this from one thread only.
  static std::map<double, std::unique_ptr<Lecture>> made;
  auto& slot = made[seconds];
  if (slot) return *slot;
  slot = std::make_unique<Lecture>();
  Lecture& l = *slot;
  brvrtc::VideoSettings vs;
  vs.width = 320;
  vs.height = 180;
  vs.fps = 15;
  vs.gop = 15;
  vs.bitrateKbps = 1200;
  vs.threads = 1;
  brvrtc::VideoEncoder video;
  brvrtc::AudioEncoder audio;
  std::string error;
  EXPECT_TRUE(video.Open(vs, &error)) << error;
  EXPECT_TRUE(audio.Open(brvrtc::AudioSettings{}, &error)) << error;
  std::vector<MediaPacket> v, a;
  const int frames = static_cast<int>(seconds * vs.fps);
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(video.MakeWritable());
    AVFrame* f = video.Frame();
    // Only the luma plane is written. The pattern depends on the picture number, so each picture
    // differs from the one before and the encoder has something to code.
    for (int y = 0; y < vs.height; ++y)
      for (int x = 0; x < vs.width; ++x)
        f->data[0][y * f->linesize[0] + x] =
            static_cast<std::uint8_t>((x * 7 + y * 3 + i * 11) ^ (i * 37 + x * y));
    EXPECT_TRUE(video.Encode(i, false, v));
  }
  const int samples = audio.FrameSamples();
  // `t` is the position of the frame's first sample. The last frame may run past the end: with
  // 1024 samples a frame, 6 s are 281.25 frames, so 282 are encoded.
  for (long long t = 0; t < static_cast<long long>(seconds * 48000); t += samples) {
    EXPECT_TRUE(audio.MakeWritable());
    AVFrame* f = audio.Frame();
    for (int c = 0; c < 2; ++c) {
      auto* p = reinterpret_cast<float*>(f->data[c]);
      // A square wave between 0 and 0.3 that changes every 50 samples, so 100 samples a period or
      // 480 Hz at 48 kHz. Counting from `t` keeps the wave unbroken from one frame to the next.
      for (int s = 0; s < samples; ++s) p[s] = 0.3f * static_cast<float>(((t + s) / 50) % 2);
    }
    EXPECT_TRUE(audio.Encode(t, false, a));
  }
  // Pictures and sound count in different time bases, so they are compared in seconds: a dts of 15
  // in units of 1/15 is 1.0. The cast comes first, which keeps the division from being an integer
  // one.
  auto at = [](const MediaPacket& m) {
    return static_cast<double>(m.packet->dts) * m.timeBase.num / m.timeBase.den;
  };
  // Merges two lists that are already in time order. On equal times the picture goes first, and
  // once one list is used up the rest of the other follows.
  std::size_t i = 0, j = 0;
  while (i < v.size() || j < a.size())
    l.packets.push_back(j >= a.size() || (i < v.size() && at(v[i]) <= at(a[j])) ? v[i++] : a[j++]);
  // Taken from the packets that came out, not from the number of frames put in, so the comparison
  // with the file does not depend on the encoder returning every picture. The last of 90 pictures
  // is number 89, at 89 / 15 = 5.93 s.
  for (const auto& m : v) {
    l.videoSizes.push_back(m.packet->size);
    l.lastPictureSeconds = std::max(
        l.lastPictureSeconds, static_cast<double>(m.packet->pts) * m.timeBase.num / m.timeBase.den);
  }
  // Copied because the encoders are destroyed on return, while the lecture stays in the map.
  avcodec_parameters_copy(l.video, video.Parameters());
  avcodec_parameters_copy(l.audio, audio.Parameters());
  l.videoTb = video.TimeBase();
  l.audioTb = audio.TimeBase();
  return l;
}

// Must outlive the recorder, whose callbacks hold a reference to it. Failed() returns a copy, so a
// test can look at the texts without holding the lock.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> dropped, failed;
  std::atomic<int> keyRequests{0};
  std::size_t Dropped() {
    std::lock_guard lock(mutex);
    return dropped.size();
  }
  std::vector<std::string> Failed() {
    std::lock_guard lock(mutex);
    return failed;
  }
};

std::unique_ptr<Recorder> MakeRecorder(const std::string& path, const Lecture& l, Seen& seen,
                                       brvrtc::RecorderLimits limits = {}) {
  Recorder::Events ev;
  ev.dropped = [&seen](const std::string& t) {
    std::lock_guard lock(seen.mutex);
    seen.dropped.push_back(t);
  };
  ev.failed = [&seen](const std::string& t) {
    std::lock_guard lock(seen.mutex);
    seen.failed.push_back(t);
  };
  ev.keyFrame = [&seen] { ++seen.keyRequests; };
  return std::make_unique<Recorder>(path, l.video, l.videoTb, l.audio, l.audioTb, std::move(ev),
                                    limits);
}

// Hands over the half-open range [from, to). `to` may lie past the end, and two calls that share a
// boundary give no packet twice.
void Feed(Recorder& r, const Lecture& l, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < std::min(to, l.packets.size()); ++i) r.OnPacket(l.packets[i]);
}

// Waits at most 500 x 10 ms = 5 s. A recorder that is done ends the wait early, and the result
// still says whether the count was reached.
bool WaitWritten(Recorder& r, std::int64_t packets) {
  for (int i = 0; i < 500; ++i) {
    if (r.Stats().packetsWritten >= packets || r.Done()) return r.Stats().packetsWritten >= packets;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brvrtc::SetLogFile(dir.file("engine.log"));
    av_log_set_level(AV_LOG_ERROR);
  }
  testsupport::TempDir dir;
  Seen seen;
};

TEST_F(RecorderTest, WritesTheSamePacketsAsAFileFfprobeReads) {
  const Lecture& l = MakeLecture(6);
  const std::string file = dir.file("lecture.mp4");
  auto r = MakeRecorder(file, l, seen);
  r->Start();
  Feed(*r, l, 0, l.packets.size());
  r->Finish();
  r->Join();
  EXPECT_EQ(r->Ending(), Recorder::End::Finished);
  EXPECT_GE(seen.keyRequests.load(), 1);
  Probed p = Probe(file);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoCodec, "h264");
  EXPECT_EQ(p.audioCodec, "aac");
  EXPECT_EQ(p.errors, "");
  EXPECT_NEAR(p.duration, l.lastPictureSeconds, 0.2);  // the file starts at the first decode time
  // No second encode: every picture is there with the encoder's size (the file keeps each
  // unit with a 4-byte length where the encoder wrote a 3- or 4-byte start code).
  ASSERT_EQ(p.videoSizes.size(), l.videoSizes.size());
  // A 3-byte start code that becomes a 4-byte length adds one byte, so the tolerance covers three
  // such units in a picture.
  for (std::size_t i = 0; i < l.videoSizes.size(); ++i)
    EXPECT_NEAR(p.videoSizes[i], l.videoSizes[i], 3) << "picture " << i;
  EXPECT_TRUE(seen.Failed().empty());
  EXPECT_EQ(seen.Dropped(), 0u);
}

TEST_F(RecorderTest, AFileCopiedMidRecordingPlaysUpToItsLastSecond) {
  // What a killed process leaves: the file as it is on disk at that moment.
  const Lecture& l = MakeLecture(6);
  const std::string file = dir.file("lecture.mp4");
  auto r = MakeRecorder(file, l, seen);
  r->Start();
  std::size_t half = 0;
  // Finds the first packet at or after 4.0 s. The key frame at 4.0 s is therefore not among the
  // packets fed before the copy.
  while (half < l.packets.size() && static_cast<double>(l.packets[half].packet->dts) *
                                            l.packets[half].timeBase.num /
                                            l.packets[half].timeBase.den <
                                        4.0)
    ++half;
  Feed(*r, l, 0, half);
  // The count may trail what was fed by up to two packets. Without the wait the copy could be
  // taken before the writer had got anywhere near 4 s.
  ASSERT_TRUE(WaitWritten(*r, static_cast<std::int64_t>(half) - 2));
  std::filesystem::copy_file(file, dir.file("copy.mp4"));
  Probed p = Probe(dir.file("copy.mp4"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoCodec, "h264");
  // The key frame at 3 s closes the fragment before it, whose last picture is number 44, at 44 /
  // 15 = 2.93 s. That is just above the lower limit.
  EXPECT_GE(p.duration, 2.9);  // fragments end at key frames (every second here)
  EXPECT_LE(p.duration, 4.3);
  Feed(*r, l, half, l.packets.size());
  // Ends without Finish, and the file must still hold at least what the copy was required to hold.
  r->Abort();
  r->Join();
  EXPECT_GE(Probe(file).duration, 2.9);
}

struct FullDiskCase {
  const char* name;
  const char* path;       // null: a file in the test's folder, under a file size limit
  rlim_t limitBytes;      // 0: no limit
  bool somethingWritten;  // the file keeps fragments
  const char* textPart;
};

class RecorderFullDisk : public RecorderTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(RecorderFullDisk, StopsOnceAndKeepsWholeFragments) {
  const FullDiskCase c = GetParam();
  const Lecture& l = MakeLecture(6);
  const std::string file = c.path ? c.path : dir.file("lecture.mp4");
  // The limit belongs to the whole process, so the old one is saved and put back once the writer
  // has been joined. Only the soft limit is lowered, because raising it again up to the hard limit
  // needs no privilege.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  if (c.limitBytes) {
    rlimit lim = old;
    lim.rlim_cur = c.limitBytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  }
  auto r = MakeRecorder(file, l, seen);
  r->Start();
  Feed(*r, l, 0, l.packets.size());
  r->Finish();
  r->Join();
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r->Ending(), Recorder::End::Failed);
  auto failed = seen.Failed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find(c.textPart), std::string::npos) << failed[0];
  // A device has no size to check and nothing to play back.
  if (!c.somethingWritten) return;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_LE(static_cast<rlim_t>(st.st_size), c.limitBytes);
  // The count must describe the file after it was cut back, not everything that was ever handed to
  // the disk.
  EXPECT_EQ(st.st_size, r->Stats().bytesWritten);
  Probed p = Probe(file);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.errors, "") << "cut back to its last whole fragment";
  EXPECT_GT(p.duration, 0.5);
  EXPECT_LT(p.duration, 5.5);
}

// 400 * 1024 is 409600 bytes. At the 1200 kbit/s asked of the encoder, 150000 bytes a second, that
// is reached after about 2.7 s, well inside the 6 s lecture. /dev/full is a Linux device that
// answers each write with "no space left".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderFullDisk,
    ::testing::Values(FullDiskCase{"FileSizeLimit", nullptr, 400 * 1024, true, "larger"},
                      FullDiskCase{"DiskFullFromTheStart", "/dev/full", 0, false, "disk is full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, ASinkThatDoesNotReadDropsRecordingNeverBlocksTheEncoder) {
  // A FIFO that nobody reads while the lecture goes on: the writes block at once.
  const Lecture& l = MakeLecture(6);
  const std::string fifo = dir.file("slow.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened without blocking, as a plain open for reading would wait for a writer that does not
  // exist yet. Having a reader also lets the recorder's own open go through.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  brvrtc::RecorderLimits limits;
  // One second of queue against six seconds of lecture, so a writer that is stuck must lead to a
  // drop.
  limits.maxQueueMs = 1000;
  auto r = MakeRecorder(fifo, l, seen, limits);
  r->Start();
  const int keysBefore = seen.keyRequests.load();
  // Every packet is handed over, whatever the writer does (this would hang otherwise).
  Feed(*r, l, 0, l.packets.size());
  for (int i = 0; i < 300 && seen.Dropped() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(seen.Dropped(), 1u);
  EXPECT_GE(r->Stats().packetsDropped, 1);
  EXPECT_GT(seen.keyRequests.load(), keysBefore) << "a key frame is asked for after a drop";
  // The reader catches up: what was written is a file that plays.
  // The writer may not have opened the FIFO yet on a loaded machine: until it has, a read
  // finds no writer and ends at once. Wait for it (its data, or a writer with none yet).
  std::string bytes;
  {
    char buf[65536];
    for (int i = 0; i < 1000; ++i) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
      if (n > 0 || (n < 0 && errno == EAGAIN)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  r->Finish();
  // Clears O_NONBLOCK. Otherwise the drain would stop at the first moment the FIFO is empty, with
  // the writer still at work.
  fcntl(reader, F_SETFL, 0);
  // Has to run before Join: the writer can finish only if somebody empties the FIFO. The loop ends
  // when the writing side is closed, and `bytes` belongs to this thread until it is joined.
  std::thread drain([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  });
  r->Join();
  drain.join();
  close(reader);
  EXPECT_EQ(r->Ending(), Recorder::End::Finished);
  testsupport::WriteFile(dir.file("drained.mp4"), bytes);
  Probed p = Probe(dir.file("drained.mp4"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoCodec, "h264");
  EXPECT_LT(p.videoSizes.size(), l.videoSizes.size());
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsReportedOnce) {
  const Lecture& l = MakeLecture(1);
  auto r = MakeRecorder(dir.file("no/such/folder/x.mp4"), l, seen);
  r->Start();
  Feed(*r, l, 0, l.packets.size());
  // No Finish here: a recorder that could not create its file must end by itself, or this Join
  // would hang.
  r->Join();
  ASSERT_EQ(seen.Failed().size(), 1u);
  EXPECT_NE(seen.Failed()[0].find("cannot create"), std::string::npos);
}

}  // namespace
