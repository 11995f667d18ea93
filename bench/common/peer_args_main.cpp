// bench_peer_args: prints the peers' ffmpeg output settings (peer_ffmpeg.h), one argument a
// line, for the benchmarks written in Python.
//
//   bench_peer_args [--x264 live|defaults|zerolatency] [--threads N] URL
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peer_ffmpeg.h"

int main(int argc, char** argv) {
  bench::PeerEncoder e;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--x264" && i + 1 < argc) {
      const std::string v = argv[++i];
      e.x264 = v == "defaults"      ? bench::PeerEncoder::X264::Defaults
               : v == "zerolatency" ? bench::PeerEncoder::X264::ZeroLatency
                                    : bench::PeerEncoder::X264::Live;
    } else if (a == "--threads" && i + 1 < argc) {
      e.threads = std::atoi(argv[++i]);
    } else {
      url = a;
    }
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: %s [--x264 live|defaults|zerolatency] [--threads N] URL\n",
                 argv[0]);
    return 2;
  }
  for (const auto& arg : bench::PeerEncoderArgs(e, url)) std::printf("%s\n", arg.c_str());
  return 0;
}
