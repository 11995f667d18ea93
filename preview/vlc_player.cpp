#include "preview/vlc_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

// rtmps is read through libavformat, whose TLS trusts any certificate unless asked: the
// server's certificate is checked against the system's store (or SSL_CERT_FILE's
// authorities) and the address's host. "" for other schemes.
std::string TlsOptionFor(const std::string& location) {
  std::string scheme = location.substr(0, location.find("://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "rtmps") return {};
  std::string options = ":avio-options={tls_verify=1";
  const char* ca = std::getenv("SSL_CERT_FILE");
  if (ca && *ca && !std::strpbrk(ca, "'{},")) options += std::string(",ca_file='") + ca + "'";
  return options + "}";
}

// For a picture of a few hundred pixels: one decoder thread, no loop filter (its effect does
// not survive the scaling down), no hardware decoders (they would bring GL in), the fast
// scaler for a stream that is not 4:2:0, a small network cache, nothing drawn over the picture.
const char* const kInstanceOptions[] = {
    "--avcodec-threads=1",
    "--avcodec-skiploopfilter=4",
    "--avcodec-fast",
    "--avcodec-hw=none",
    "--swscale-mode=0",
    "--network-caching=300",
    "--no-video-title-show",
    "--no-osd",
    "--no-spu",
    "--no-stats",
    "--no-snapshot-preview",
    "--no-lua",
    "--no-xlib",
};

// The callbacks' private pointer is the player: its pictures and media player stay put
// while libVLC's threads run (Stop joins them).
preview::PreviewPictures& PicturesOf(void* opaque) {
  return *static_cast<CVLCPlayer*>(opaque)->Pictures();
}
void* LockPicture(void* opaque, void** planes) { return PicturesOf(opaque).Lock(planes); }
void UnlockPicture(void* opaque, void* picture, void* const*) {
  PicturesOf(opaque).Unlock(picture);
}
void DisplayPicture(void* opaque, void* picture) { PicturesOf(opaque).Display(picture); }

struct VideoSize {
  QSize visible;  // the pixels that show, without the decoder's padding
  QSize shape;    // the visible size with the pixel shape
};

// What the decoder offers is padded to whole macroblocks; the track says what shows.
VideoSize VisibleSize(libvlc_media_player_t* player, unsigned width, unsigned height) {
  const QSize decoded(static_cast<int>(width), static_cast<int>(height));
  VideoSize size{decoded, decoded};
  libvlc_media_t* media = libvlc_media_player_get_media(player);
  if (!media) return size;
  libvlc_media_track_t** tracks = nullptr;
  const unsigned count = libvlc_media_tracks_get(media, &tracks);
  for (unsigned i = 0; i < count; ++i) {
    const libvlc_media_track_t* t = tracks[i];
    if (t->i_type != libvlc_track_video || !t->video->i_width || !t->video->i_height) continue;
    size.visible = QSize(static_cast<int>(std::min(t->video->i_width, width)),
                         static_cast<int>(std::min(t->video->i_height, height)));
    double w = size.visible.width();
    if (t->video->i_sar_num && t->video->i_sar_den)
      w = w * t->video->i_sar_num / t->video->i_sar_den;
    size.shape = QSize(static_cast<int>(w + 0.5), size.visible.height());
    break;
  }
  libvlc_media_tracks_release(tracks, count);
  libvlc_media_release(media);
  return size;
}

// The decoder's own pictures, copied as they are: libVLC neither scales nor converts.
unsigned SetupPictures(void** opaque, char* chroma, unsigned* width, unsigned* height,
                       unsigned* pitches, unsigned* lines) {
  auto* self = static_cast<CVLCPlayer*>(*opaque);
  const VideoSize size = VisibleSize(self->MediaPlayer(), *width, *height);
  return self->Pictures()->Setup(chroma, width, height, pitches, lines, size.visible, size.shape);
}

}  // namespace

CVLCPlayer::CVLCPlayer() = default;

CVLCPlayer::~CVLCPlayer() {
  Stop();
  if (instance_) libvlc_release(instance_);
}

bool CVLCPlayer::Stop() {
  if (player_ && playing_) {
    // Joins libVLC's threads: no callback reaches the pictures after this.
    libvlc_media_player_stop(player_);
    libvlc_media_player_release(player_);
    player_ = nullptr;
  }
  pictures_.reset();
  playing_ = false;
  return true;
}

bool CVLCPlayer::Play(const std::string& source, HWND window, bool mute) {
  Stop();
  if (source.empty()) return false;
  RECT client{};
  if (!window || !GetClientRect(window, &client)) return false;
  if (!instance_) {
    instance_ = libvlc_new(static_cast<int>(std::size(kInstanceOptions)), kInstanceOptions);
    if (!instance_) return false;
  }
  // Texts inside the program are UTF-8 already: a path is handed on as it is.
  localFile_ = IsExistingFile(source);
  if (!localFile_ && !IsLocation(source)) return false;
  libvlc_media_t* media = localFile_ ? libvlc_media_new_path(instance_, source.c_str())
                                     : libvlc_media_new_location(instance_, source.c_str());
  if (!media) return false;
  // Muted: the sound is neither decoded nor played.
  if (mute) libvlc_media_add_option(media, ":no-audio");
  if (!localFile_) {
    const std::string tls = TlsOptionFor(source);
    if (!tls.empty()) libvlc_media_add_option(media, tls.c_str());
  }
  source_ = source;
  player_ = libvlc_media_player_new_from_media(media);
  if (player_) {
    const QSize box(std::max(2, static_cast<int>(client.right - client.left)),
                    std::max(2, static_cast<int>(client.bottom - client.top)));
    pictures_ = std::make_unique<preview::PreviewPictures>(window, WM_PREVIEW_PICTURE, box);
    libvlc_video_set_callbacks(player_, LockPicture, UnlockPicture, DisplayPicture, this);
    libvlc_video_set_format_callbacks(player_, SetupPictures, nullptr);
    if (mute) libvlc_audio_output_set(player_, "adummy");
    window_ = window;
    mute_ = mute;
    libvlc_media_player_play(player_);
    if (mute) libvlc_audio_set_volume(player_, 0);
    playing_ = true;
  }
  libvlc_media_release(media);
  return playing_;
}
