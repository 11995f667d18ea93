#include "platform/rtc/video_encoder.h"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "platform/rtc/live_x264.h"

namespace brvrtc {

int DefaultEncoderThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

int LiveEncoderThreads(const VideoSettings& s) {
  // Each thread encodes a slice of every frame and waits for the others. Up to 1280 x 720
  // two slices cost less than four on still slides (the same CPU as x264's defaults instead
  // of 1.15 x, 4 % fewer bits) and on moving pictures, with a better picture; a frame
  // still takes about 5 ms.
  const int limit = s.width * s.height <= 1280 * 720 ? 2 : 4;
  return std::clamp(s.threads, 1, limit);
}

VideoEncoder::~VideoEncoder() {
  avcodec_free_context(&ctx_);
  avcodec_parameters_free(&params_);
  av_frame_free(&frame_);
}

AVRational VideoEncoder::TimeBase() const { return ctx_ ? ctx_->time_base : AVRational{1, 15}; }

bool VideoEncoder::Open(const VideoSettings& s, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    if (error) *error = "libx264 encoder not available";
    return false;
  }
  // x264 asks for transparent huge pages for its picture buffers: each 2 MB page is then
  // cleared whole on first touch (about a second of processor time at the start) and counts
  // whole in the resident size (about 12 MB more), for no measurable encoding speed. The
  // process keeps to small pages.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  ctx_ = avcodec_alloc_context3(codec);
  ctx_->width = s.width;
  ctx_->height = s.height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx_->time_base = AVRational{1, s.fps};
  ctx_->framerate = AVRational{s.fps, 1};
  ctx_->bit_rate = static_cast<int64_t>(s.bitrateKbps) * 1000;
  ctx_->rc_max_rate = ctx_->bit_rate;
  ctx_->rc_buffer_size = static_cast<int>(ctx_->bit_rate * 2);
  ctx_->gop_size = s.gop;
  ctx_->keyint_min = s.gop;
  ctx_->thread_count = s.live ? LiveEncoderThreads(s) : s.threads;
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // FLV takes the parameter sets once
  if (s.psnr) ctx_->flags |= AV_CODEC_FLAG_PSNR;
  av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
  const char* profile = s.profile == 66 ? "baseline" : s.profile == 77 ? "main" : "high";
  av_opt_set(ctx_->priv_data, "profile", profile, 0);
  av_opt_set(ctx_->priv_data, "x264-params", s.live ? kLiveX264Params : "scenecut=0", 0);
  av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
  int rc = avcodec_open2(ctx_, codec, nullptr);
  if (rc < 0) {
    if (error) *error = "cannot open the H.264 encoder: " + std::to_string(rc);
    return false;
  }
  params_ = avcodec_parameters_alloc();
  avcodec_parameters_from_context(params_, ctx_);
  frame_ = av_frame_alloc();
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = s.width;
  frame_->height = s.height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    if (error) *error = "cannot allocate a video frame";
    return false;
  }
  return true;
}

void VideoEncoder::SetBitrate(int kbps, int bufferMs) {
  if (!ctx_ || kbps <= 0) return;
  ctx_->bit_rate = static_cast<int64_t>(kbps) * 1000;
  ctx_->rc_max_rate = ctx_->bit_rate;
  ctx_->rc_buffer_size = static_cast<int>(ctx_->bit_rate * std::max(1, bufferMs) / 1000);
}

int VideoEncoder::BitrateKbps() const { return ctx_ ? static_cast<int>(ctx_->bit_rate / 1000) : 0; }

bool VideoEncoder::MakeWritable() { return frame_ && av_frame_make_writable(frame_) == 0; }

bool VideoEncoder::Encode(long long pts, bool forceKey, std::vector<MediaPacket>& out) {
  frame_->pts = pts;
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(ctx_, frame_) < 0) return false;
  return Drain(out);
}

bool VideoEncoder::Drain(std::vector<MediaPacket>& out) {
  for (;;) {
    AVPacket* pkt = av_packet_alloc();
    int rc = avcodec_receive_packet(ctx_, pkt);
    if (rc < 0) {
      av_packet_free(&pkt);
      return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
    }
    MediaPacket m;
    m.video = true;
    m.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    m.timeBase = ctx_->time_base;
    m.packet = SharedPacket(pkt, PacketDeleter());
    out.push_back(std::move(m));
  }
}

}  // namespace brvrtc
