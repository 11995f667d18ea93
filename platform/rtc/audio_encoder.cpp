/*
 * Feeds planar float frames to libavcodec's AAC encoder and collects the packets, putting a stored
 * packet in place of long silence. Open must succeed before Encode; for each frame the caller then
 * calls MakeWritable, fills the samples and passes the time stamp. The encoder's own time line
 * runs behind the stream's by skipped_ samples, so that offset is taken off each frame going in
 * and put back on the packets coming out.
 */
#include "platform/rtc/audio_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace brvrtc {

namespace {
// Silent frames fed before a packet may stand for silence: the encoder looks one frame ahead
// and its packets overlap the frame before, so earlier sound must be two frames behind.
constexpr int kSilentFramesToSettle = 3;

// Time stamps are left out of the comparison because they differ even between equal packets of
// silence; side data on either packet rules a match out.
bool SamePacket(const AVPacket* a, const AVPacket* b) {
  return a && b && a->size == b->size && a->flags == b->flags && a->side_data_elems == 0 &&
         b->side_data_elems == 0 && std::memcmp(a->data, b->data, a->size) == 0;
}
}  // namespace

AudioEncoder::~AudioEncoder() {
  av_packet_free(&lastSilent_);
  av_packet_free(&repeat_);
  avcodec_free_context(&ctx_);
  avcodec_parameters_free(&params_);
  av_frame_free(&frame_);
}

int AudioEncoder::FrameSamples() const {
  return ctx_ && ctx_->frame_size > 0 ? ctx_->frame_size : 1024;
}

AVRational AudioEncoder::TimeBase() const { return ctx_ ? ctx_->time_base : AVRational{1, 48000}; }

bool AudioEncoder::Open(const AudioSettings& s, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    if (error) *error = "AAC encoder not available";
    return false;
  }
  ctx_ = avcodec_alloc_context3(codec);
  ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx_->sample_rate = s.sampleRate;
  av_channel_layout_default(&ctx_->ch_layout, s.channels);
  ctx_->bit_rate = static_cast<int64_t>(s.bitrateKbps) * 1000;
  ctx_->time_base = AVRational{1, s.sampleRate};
  ctx_->profile = FF_PROFILE_AAC_LOW;
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int rc = avcodec_open2(ctx_, codec, nullptr);
  if (rc < 0) {
    if (error) *error = "cannot open the AAC encoder: " + std::to_string(rc);
    return false;
  }
  // Must follow avcodec_open2, which fills in the frame size and, because of the global header
  // flag, the extradata that Parameters() hands on.
  params_ = avcodec_parameters_alloc();
  avcodec_parameters_from_context(params_, ctx_);
  frame_ = av_frame_alloc();
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = s.sampleRate;
  av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
  frame_->nb_samples = FrameSamples();
  if (av_frame_get_buffer(frame_, 0) < 0) {
    if (error) *error = "cannot allocate an audio frame";
    return false;
  }
  return true;
}

// The encoder may still hold a reference to the samples sent last; the frame then gets its own
// copy before the caller writes.
bool AudioEncoder::MakeWritable() { return frame_ && av_frame_make_writable(frame_) == 0; }

bool AudioEncoder::Encode(long long pts, bool silent, std::vector<MediaPacket>& out) {
  const int samples = FrameSamples();
  if (silent && repeat_) {
    AVPacket* pkt = av_packet_clone(repeat_);  // shares the data
    if (!pkt) return false;
    pkt->pts = pkt->dts = nextPts_;
    pkt->duration = samples;
    nextPts_ += samples;
    skipped_ += samples;
    ++repeated_;
    out.push_back(MediaPacket{SharedPacket(pkt, PacketDeleter()), false, true, ctx_->time_base});
    return true;
  }
  // At the earliest the third silent frame's packet is kept, the fourth's matches it, and the
  // fifth frame is the first one repeated.
  silentRun_ = silent ? silentRun_ + 1 : 0;
  if (!silent) {
    av_packet_free(&repeat_);
    av_packet_free(&lastSilent_);
  }
  // After 10 repeated frames of 1024 samples, a frame at 20480 goes in as 10240, so the encoder
  // sees no gap.
  frame_->pts = pts - skipped_;
  if (avcodec_send_frame(ctx_, frame_) < 0) return false;
  for (;;) {
    AVPacket* pkt = av_packet_alloc();
    int rc = avcodec_receive_packet(ctx_, pkt);
    if (rc < 0) {
      av_packet_free(&pkt);
      // EAGAIN is the normal end: the encoder wants another frame, whether or not this one yielded
      // a packet.
      return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
    }
    // The encoder's time line lacks the frames it did not see.
    if (pkt->pts != AV_NOPTS_VALUE) {
      pkt->pts += skipped_;
      nextPts_ = pkt->pts + (pkt->duration > 0 ? pkt->duration : samples);
    }
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += skipped_;
    if (silentRun_ >= kSilentFramesToSettle) {
      if (SamePacket(pkt, lastSilent_)) {
        repeat_ = av_packet_clone(pkt);
      } else {
        av_packet_free(&lastSilent_);
        lastSilent_ = av_packet_clone(pkt);
      }
    }
    out.push_back(MediaPacket{SharedPacket(pkt, PacketDeleter()), false, true, ctx_->time_base});
  }
}

}  // namespace brvrtc
