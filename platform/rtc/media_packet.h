// An encoded packet shared by every push (reference-counted, never changed after encoding).
#pragma once
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

namespace brvrtc {

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using SharedPacket = std::shared_ptr<const AVPacket>;

struct MediaPacket {
  SharedPacket packet;
  bool video = false;
  bool key = false;
  AVRational timeBase{1, 1000};
};

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // Called on the encoder threads; must not block.
  virtual void OnPacket(const MediaPacket& packet) = 0;
};

}  // namespace brvrtc
