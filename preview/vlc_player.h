// A thin player on libVLC: plays a network location or a local file into a window, with
// the sound muted when asked. One libVLC instance, made on first use and released when the
// player is destroyed; at most one playback at a time.
//
// UI thread: Play and Stop (Stop waits for libVLC's threads to let go of the window).
// libVLC decodes and draws on its own threads. Errors while playing are not reported.
#pragma once
#include <string>

#include "platform/os/win_types.h"

struct libvlc_instance_t;
struct libvlc_media_player_t;

class CVLCPlayer {
 public:
  CVLCPlayer();
  virtual ~CVLCPlayer();
  CVLCPlayer(const CVLCPlayer&) = delete;
  CVLCPlayer& operator=(const CVLCPlayer&) = delete;

  // Stops what plays, then plays `source` (the path of an existing file, else a location
  // such as rtmp://…) into `window`. False, and idle, when it cannot start or the source is
  // neither an existing file nor a "scheme://" location, or `window` has no X window.
  bool Play(const std::string& source, HWND window, bool mute);
  // Stops and releases the playback; always true.
  bool Stop();

  bool IsPlaying() const { return playing_; }
  bool IsLocalFile() const { return localFile_; }
  const std::string& Source() const { return source_; }
  HWND Window() const { return window_; }
  bool Muted() const { return mute_; }
  // The playback's media player (null when idle), for a look at its state.
  libvlc_media_player_t* MediaPlayer() const { return player_; }

 private:
  libvlc_instance_t* instance_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  bool playing_ = false;
  bool localFile_ = false;
  std::string source_;
  HWND window_ = nullptr;
  bool mute_ = false;
};
