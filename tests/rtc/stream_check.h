// Reading back a pushed stream: a bounded recording from the server, ffprobe answers, a
// decoded picture and the sound level.
#pragma once
#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/rtc/rtc_test_util.h"
#include "tests/support/child_process.h"

namespace rtctest {

// Records `seconds` of `url` into `file` (stream copy) while the UI thread keeps running.
inline bool RecordStream(const std::string& url, const std::string& file, int seconds) {
  testsupport::ChildProcess ffmpeg(
      "/usr/bin/ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-rw_timeout", "10000000", "-i", url, "-t",
       std::to_string(seconds), "-c", "copy", file},
      ".");
  bool ended = PumpUntil([&] { return !ffmpeg.running(); }, (seconds + 20) * 1000);
  return ended && ffmpeg.wait(1000) == 0;
}

inline nlohmann::json Probe(const std::string& file) {
  std::string out = Shell("ffprobe -v error -show_streams -show_format -of json '" + file + "'");
  auto doc = nlohmann::json::parse(out, nullptr, false);
  return doc.is_discarded() ? nlohmann::json::object() : doc;
}

inline nlohmann::json StreamOf(const nlohmann::json& probe, const std::string& type) {
  for (const auto& s : probe.value("streams", nlohmann::json::array()))
    if (s.value("codec_type", "") == type) return s;
  return nlohmann::json::object();
}

// Positions (in frames) of the key frames of the video stream.
inline std::vector<int> KeyFrameIndices(const std::string& file) {
  std::string out = Shell(
      "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + file + "'");
  std::vector<int> keys;
  int index = 0;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (!line.empty()) {
      if (line[0] == 'K') keys.push_back(index);
      ++index;
    }
    pos = end + 1;
  }
  return keys;
}

// The video frame at `seconds`, as RGB; null when it cannot be decoded.
inline QImage DecodeFrame(const std::string& file, double seconds, int width, int height) {
  std::string raw = file + ".rgb";
  int status = 0;
  Shell("ffmpeg -v error -y -i '" + file + "' -ss " + std::to_string(seconds) +
            " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'",
        &status);
  std::string bytes = Shell("cat '" + raw + "'");
  if (status != 0 || bytes.size() != static_cast<std::size_t>(width * height * 3)) return QImage();
  QImage img(reinterpret_cast<const uchar*>(bytes.data()), width, height, width * 3,
             QImage::Format_RGB888);
  return img.copy();
}

inline double Psnr(const QImage& a, const QImage& b) {
  QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size()) return 0;
  double sum = 0;
  long long n = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 3; ++i) {
      double d = static_cast<double>(p[i]) - q[i];
      sum += d * d;
      ++n;
    }
  }
  double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Loudest sample of the sound track in dB of full scale (-91 for silence).
inline double MaxVolumeDb(const std::string& file) {
  std::string out =
      Shell("ffmpeg -hide_banner -nostats -i '" + file + "' -vn -af volumedetect -f null - 2>&1");
  auto pos = out.find("max_volume:");
  if (pos == std::string::npos) return -200;
  return std::atof(out.c_str() + pos + 11);
}

}  // namespace rtctest
