/*
 * Reads a stream with FFmpeg on its own thread, then answers questions about what arrived. Run
 * notes the arrival time and time stamp of video packets under the mutex, and keeps copies of the
 * packets from the latest key frame on. Stats turns the arrivals into interval figures and may run
 * while reading goes on. LastPicture decodes the kept packets without taking the lock, so Stop
 * must have joined the thread first.
 */
#include "stream_reader.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

StreamReader::StreamReader(std::string url, int fps) : url_(std::move(url)), fps_(fps) {}

StreamReader::~StreamReader() {
  Stop();
  for (AVPacket*& p : group_) av_packet_free(&p);
  avcodec_parameters_free(&video_);
}

void StreamReader::Start() {
  thread_ = std::thread([this] { Run(); });
}

void StreamReader::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void StreamReader::Run() {
  AVFormatContext* ic = avformat_alloc_context();
  // FFmpeg polls this during blocking calls, and a 1 aborts them; without it Stop would wait in
  // join until data came or the read timed out.
  ic->interrupt_callback.callback = [](void* p) {
    return static_cast<StreamReader*>(p)->stop_.load() ? 1 : 0;
  };
  ic->interrupt_callback.opaque = this;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "rw_timeout", "15000000", 0);
  av_dict_set(&opts, "analyzeduration", "500000", 0);
  av_dict_set(&opts, "probesize", "65536", 0);
  // On failure FFmpeg frees the context itself, so only the options are left to free.
  if (avformat_open_input(&ic, url_.c_str(), nullptr, &opts) < 0) {
    av_dict_free(&opts);
    return;
  }
  av_dict_free(&opts);
  int video = -1;
  // Finds the video stream if the header already announced it; otherwise video stays -1 and the
  // test in the read loop goes by each packet's codec type.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
  AVPacket* pkt = av_packet_alloc();
  while (!stop_ && av_read_frame(ic, pkt) >= 0) {
    const AVCodecParameters* par = ic->streams[pkt->stream_index]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (pkt->flags & AV_PKT_FLAG_KEY) {
        // A key frame can be decoded without what came before it, so the old group is dropped and
        // a new one starts here.
        for (AVPacket*& p : group_) av_packet_free(&p);
        group_.clear();
        // FLV gives the parameter sets with the first packet: taken at each key frame.
        if (!video_) video_ = avcodec_parameters_alloc();
        avcodec_parameters_copy(video_, par);
      }
      // Packets ahead of the first key frame are left out, as they refer to pictures the reader
      // never got. The same holds after the group is emptied for its length.
      if (!group_.empty() || pkt->flags & AV_PKT_FLAG_KEY) group_.push_back(av_packet_clone(pkt));
      if (group_.size() > 300) {  // no key frame for long: nothing to decode
        for (AVPacket*& p : group_) av_packet_free(&p);
        group_.clear();
      }
    }
    if (pkt->stream_index == video ||
        (video < 0 && ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)) {
      auto tb = ic->streams[pkt->stream_index]->time_base;
      std::lock_guard lock(mutex_);
      // The stamp kept is the decoding time, in milliseconds, which rises in packet order even
      // where display order differs.
      arrivals_.push_back(
          {std::chrono::steady_clock::now(), av_rescale_q(pkt->dts, tb, AVRational{1, 1000})});
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
}

ArrivalStats StreamReader::Stats(double skipSeconds) const {
  std::lock_guard lock(mutex_);
  ArrivalStats s;
  if (arrivals_.size() < 3) return s;
  auto from =
      arrivals_.front().at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(skipSeconds));
  double period = 1000.0 / fps_;
  double sum2 = 0;
  long long n = 0;
  for (std::size_t i = 1; i < arrivals_.size(); ++i) {
    // An interval counts only if the arrival that opens it lies past the skipped start.
    if (arrivals_[i - 1].at < from) continue;
    ++s.frames;
    double interval =
        std::chrono::duration<double, std::milli>(arrivals_[i].at - arrivals_[i - 1].at).count();
    double e = interval - period;
    sum2 += e * e;
    ++n;
    s.maxErrorMs = std::max(s.maxErrorMs, std::abs(e));
    // Time stamps, not arrival times, show lost frames: at 15 fps the period is 66.7 ms, so a gap
    // of 200 ms is 3 steps and adds 2 missing.
    long long gap = arrivals_[i].ptsMs - arrivals_[i - 1].ptsMs;
    long long steps = std::llround(static_cast<double>(gap) / period);
    if (steps > 1) s.missing += steps - 1;
  }
  // Root mean square of the deviations from the nominal period, not from the measured mean, so a
  // steady but wrong rate also counts as jitter.
  s.jitterMs = n > 0 ? std::sqrt(sum2 / n) : 0;
  return s;
}

bool StreamReader::LastPicture(std::vector<std::uint8_t>& bgra, int& width, int& height) const {
  if (!video_ || group_.empty()) return false;
  const AVCodec* codec = avcodec_find_decoder(video_->codec_id);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx || avcodec_parameters_to_context(ctx, video_) < 0 ||
      avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  AVFrame* last = av_frame_alloc();
  // Empties the decoder after each packet and keeps only the newest picture; moving the reference
  // avoids copying pixels.
  auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      av_frame_unref(last);
      av_frame_move_ref(last, frame);
    }
  };
  for (const AVPacket* p : group_) {
    avcodec_send_packet(ctx, p);
    take();
  }
  // A null packet tells the decoder that the stream has ended, so it hands out the pictures it
  // still held back for reordering or threading.
  avcodec_send_packet(ctx, nullptr);
  take();
  // A frame that never received a picture has width 0, so this is false when nothing could be
  // decoded.
  bool ok = last->width > 0;
  if (ok) {
    width = last->width;
    height = last->height;
    bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
    SwsContext* sws =
        sws_getContext(width, height, static_cast<AVPixelFormat>(last->format), width, height,
                       AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    std::uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
    int stride[4] = {width * 4, 0, 0, 0};
    ok = sws && sws_scale(sws, last->data, last->linesize, 0, height, dst, stride) == height;
    sws_freeContext(sws);
  }
  av_frame_free(&frame);
  av_frame_free(&last);
  avcodec_free_context(&ctx);
  return ok;
}
