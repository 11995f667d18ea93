// A thin player on libVLC: plays a network location or a local file into a window, with
// the sound muted when asked. One libVLC instance, made on first use and released when the
// player is destroyed; at most one playback at a time.
//
// The video is decoded into the decoder's own pictures (PreviewPictures), which are scaled
// to the window's size when they change and drawn through the toolkit: no GL, no window of
// libVLC's own. A muted playback neither decodes nor plays its sound. Decoding is set for a
// small picture: one decoder thread, the loop filter skipped, a small network cache.
//
// UI thread: Play, Stop and the accessors (Stop waits for libVLC's threads to let go of the
// pictures). libVLC decodes on its own threads; each changed picture posts
// WM_PREVIEW_PICTURE to the window. Errors while playing are not reported.
#pragma once
#include <memory>
#include <string>

#include "platform/os/win_types.h"
#include "preview/preview_pictures.h"

struct libvlc_instance_t;
struct libvlc_media_player_t;

class CVLCPlayer {
 public:
  // Posted to the playback's window when a newer picture is there to draw.
  static constexpr UINT WM_PREVIEW_PICTURE = WM_USER + 0x290;

  CVLCPlayer();
  virtual ~CVLCPlayer();
  CVLCPlayer(const CVLCPlayer&) = delete;
  CVLCPlayer& operator=(const CVLCPlayer&) = delete;

  // Stops what plays, then plays `source` (the path of an existing file, else a location
  // such as rtmp://…) for `window`, at its client size. False, and idle, when it cannot
  // start or the source is neither an existing file nor a "scheme://" location, or
  // `window` is not a window.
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
  // The playback's pictures (null when idle).
  preview::PreviewPictures* Pictures() const { return pictures_.get(); }

 private:
  libvlc_instance_t* instance_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  std::unique_ptr<preview::PreviewPictures> pictures_;
  bool playing_ = false;
  bool localFile_ = false;
  std::string source_;
  HWND window_ = nullptr;
  bool mute_ = false;
};
