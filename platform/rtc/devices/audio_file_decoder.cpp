/*
 * Turns the best audio stream of a local file into interleaved stereo floats at 48 kHz, at most 30
 * seconds of them. Packets read from the container go to the codec, and the frames it yields pass
 * through the resampler straight onto the end of the caller's vector. Decoder only borrows the
 * codec, the resampler and the output; the unique_ptrs in DecodeAudioFile own the FFmpeg objects
 * and free them on its return paths. At the end of the file the codec is flushed before the
 * resampler, because the codec's last frames still have to pass through it.
 */
#include "platform/rtc/devices/audio_file_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace rtcdev {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

class Decoder {
 public:
  Decoder(AVCodecContext* codec, SwrContext* swr, DecodedAudio& out)
      : codec_(codec), swr_(swr), out_(out) {}

  // Counts stereo frames, so the limit is 30 x 48000 = 1,440,000. It is checked between decoded
  // frames, so the last one may overshoot and the caller trims the excess.
  bool Full() const {
    return out_.frames() >= static_cast<std::size_t>(kMaxDecodedSeconds) * DecodedAudio::kRate;
  }

  // Converts one decoded frame (or flushes the resampler with null).
  void Convert(const AVFrame* frame) {
    int inSamples = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples the resampler still holds. The vector grows by this
    // much, then shrinks to the count really written: 1024 samples at 44.1 kHz need room for about
    // 1115.
    int room = swr_get_out_samples(swr_, inSamples);
    if (room <= 0) return;
    std::size_t start = out_.samples.size();
    out_.samples.resize(start + static_cast<std::size_t>(room) * DecodedAudio::kChannels);
    auto* dst = reinterpret_cast<uint8_t*>(out_.samples.data() + start);
    int got =
        swr_convert(swr_, &dst, room,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
    // A negative result counts as zero: a failed conversion adds nothing and leaves earlier
    // samples as they were.
    out_.samples.resize(start +
                        static_cast<std::size_t>(got > 0 ? got : 0) * DecodedAudio::kChannels);
  }

  // Receives every frame the decoder has ready.
  void Drain(AVFrame* frame) {
    // A nonzero result ends the loop, whether the codec wants more input, has finished or has
    // failed.
    while (!Full() && avcodec_receive_frame(codec_, frame) == 0) {
      Convert(frame);
      av_frame_unref(frame);
    }
  }

 private:
  AVCodecContext* codec_;
  SwrContext* swr_;
  DecodedAudio& out_;
};

}  // namespace

bool DecodeAudioFile(const std::string& path, DecodedAudio& out, std::string* error) {
  out.samples.clear();
  AVFormatContext* rawFormat = nullptr;
  // A local file only: no network or other protocols, also not from inside the file
  // (playlists).
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int opened = avformat_open_input(&rawFormat, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  // A failed open leaves no context to close, so the owner is created only after this check.
  if (opened < 0) return Fail(error, "cannot open " + path);
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  if (avformat_find_stream_info(format.get(), nullptr) < 0)
    return Fail(error, "cannot read " + path);

  const AVCodec* codecType = nullptr;
  int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codecType, 0);
  if (stream < 0 || !codecType) return Fail(error, "no sound in " + path);

  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(codecType));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), codecType, nullptr) < 0)
    return Fail(error, "cannot decode " + path);
  // Some files give only a channel count. The resampler needs a real layout to mix from, so the
  // usual one for that count is taken, such as stereo for 2.
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&codec->ch_layout, codec->ch_layout.nb_channels);
  if (codec->ch_layout.nb_channels <= 0 || codec->sample_rate <= 0)
    return Fail(error, "bad sound format in " + path);

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* rawSwr = nullptr;
  if (swr_alloc_set_opts2(&rawSwr, &stereo, AV_SAMPLE_FMT_FLT, DecodedAudio::kRate,
                          &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0, nullptr) < 0)
    return Fail(error, "cannot convert " + path);
  std::unique_ptr<SwrContext, SwrFreer> swr(rawSwr);
  if (swr_init(swr.get()) < 0) return Fail(error, "cannot convert " + path);

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return Fail(error, "out of memory");

  Decoder decoder(codec.get(), swr.get(), out);
  while (!decoder.Full() && av_read_frame(format.get(), packet.get()) >= 0) {
    // Packets of other streams and packets the codec rejects are skipped, so one damaged packet
    // does not end the decoding.
    if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) >= 0)
      decoder.Drain(frame.get());
    av_packet_unref(packet.get());
  }
  if (!decoder.Full()) {
    // A null packet tells the codec that no more input comes, which makes it release the frames it
    // held back.
    avcodec_send_packet(codec.get(), nullptr);
    decoder.Drain(frame.get());
    decoder.Convert(nullptr);
  }
  const std::size_t limit =
      static_cast<std::size_t>(kMaxDecodedSeconds) * DecodedAudio::kRate * DecodedAudio::kChannels;
  if (out.samples.size() > limit) out.samples.resize(limit);
  if (out.samples.empty()) return Fail(error, "no sound decoded from " + path);
  return true;
}

}  // namespace rtcdev
