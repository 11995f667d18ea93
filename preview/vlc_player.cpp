#include "preview/vlc_player.h"

#include <sys/stat.h>

#include <cctype>

#include <vlc/vlc.h>

#include "platform/ui/win_api.h"

namespace {

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "scheme://…": libVLC takes anything else given as a location for a path, and a path that
// does not exist brings its input thread down.
bool IsLocation(const std::string& text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

CVLCPlayer::CVLCPlayer() = default;

CVLCPlayer::~CVLCPlayer() {
  Stop();
  if (instance_) libvlc_release(instance_);
}

bool CVLCPlayer::Stop() {
  if (player_ && playing_) {
    libvlc_media_player_stop(player_);
    libvlc_media_player_release(player_);
    player_ = nullptr;
  }
  playing_ = false;
  return true;
}

bool CVLCPlayer::Play(const std::string& source, HWND window, bool mute) {
  Stop();
  if (source.empty()) return false;
  // Without a window of the window system there is nothing to draw into: libVLC would
  // open a window of its own.
  const std::uintptr_t xwindow = GetNativeWindowId(window);
  if (!xwindow) return false;
  if (!instance_) {
    instance_ = libvlc_new(0, nullptr);
    if (!instance_) return false;
  }
  // Texts inside the program are UTF-8 already: a path is handed on as it is.
  localFile_ = IsExistingFile(source);
  if (!localFile_ && !IsLocation(source)) return false;
  libvlc_media_t* media = localFile_ ? libvlc_media_new_path(instance_, source.c_str())
                                     : libvlc_media_new_location(instance_, source.c_str());
  if (!media) return false;
  source_ = source;
  player_ = libvlc_media_player_new_from_media(media);
  if (player_) {
    libvlc_media_player_set_xwindow(player_, static_cast<uint32_t>(xwindow));
    window_ = window;
    mute_ = mute;
    libvlc_media_player_play(player_);
    if (mute) libvlc_audio_set_volume(player_, 0);
    playing_ = true;
  }
  libvlc_media_release(media);
  return playing_;
}
