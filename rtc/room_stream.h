// The stream the live room publishes: its size, rate, key-frame interval, profile and sound,
// and the engine layout that asks for it (one user filling the canvas). The engine holder
// pushes with it and the benchmarks give it to our engine and to their ffmpeg peers, so that
// a benchmark cannot race a stream other than the room's. Header only; any thread.
#pragma once
#include "platform/rtc/rtc_engine.h"

namespace roomstream {

inline constexpr int kWidth = 1280, kHeight = 720;
inline constexpr int kFps = 15;
inline constexpr int kVideoKbps = 1310;
inline constexpr int kGop = 30;       // frames: a key frame every 2 s
inline constexpr int kProfile = 100;  // H.264 High
inline constexpr int kAudioRate = 48000;
inline constexpr int kAudioKbps = 48;
inline constexpr int kAudioChannels = 2;

// The room's layout for `uid`; `user` is the one the layout points at and must outlive it.
inline agora::rtc::LiveTranscoding Layout(agora::rtc::uid_t uid,
                                          agora::rtc::TranscodingUser& user) {
  agora::rtc::LiveTranscoding layout;  // the engine's defaults, then ours
  layout.width = kWidth;
  layout.height = kHeight;
  layout.videoBitrate = kVideoKbps;
  layout.videoFramerate = kFps;
  layout.lowLatency = false;
  layout.videoGop = kGop;
  layout.videoCodecProfile = kProfile;
  layout.backgroundColor = 0;
  layout.audioSampleRate = kAudioRate;
  layout.audioBitrate = kAudioKbps;
  layout.audioChannels = kAudioChannels;
  layout.audioCodecProfile = 0;
  user = agora::rtc::TranscodingUser{};
  user.uid = uid;
  user.x = 0;
  user.y = 0;
  user.width = kWidth;
  user.height = kHeight;
  user.zOrder = 1;
  user.alpha = 1.0;
  user.audioChannel = 0;
  layout.userCount = 1;
  layout.transcodingUsers = &user;
  return layout;
}

}  // namespace roomstream
