// A lecture's plain playlist as VLC plays it (libVLC, no window): every part, in order, to
// the end of the last.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include "room/recording_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using Strings = std::vector<std::string>;

// One second of 15 fps test video with a tone, as fragmented MP4, into `path`.
void WriteMedia(const std::string& path) {
  // The path goes to the shell in single quotes, so it must not hold one itself. The -y is needed
  // because NewPart has already created the file.
  testsupport::ShellOutput(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15:duration=1 -f lavfi "
      "-i sine=duration=1 -c:v libx264 -preset veryfast -c:a aac -shortest -f mp4 "
      "-movflags +frag_keyframe+empty_moov+default_base_moof '" +
      path + "' 2>&1");
}

// Shared between the test and libVLC's event callbacks, which may run on a libVLC thread, so
// OnEvent writes it under the mutex.
struct Played {
  std::mutex mutex;
  Strings media;  // the files the player took up, in order
  int ends = 0;
};

void OnEvent(const libvlc_event_t* event, void* data) {
  auto* played = static_cast<Played*>(data);
  std::lock_guard lock(played->mutex);
  if (event->type == libvlc_MediaPlayerEndReached) {
    ++played->ends;
  } else if (event->type == libvlc_MediaPlayerMediaChanged) {
    // The media belongs to the event and is not released here, but the MRL string is the caller's:
    // it is copied, then freed.
    char* mrl = libvlc_media_get_mrl(event->u.media_player_media_changed.new_media);
    if (mrl) played->media.push_back(mrl);
    libvlc_free(mrl);
  }
}

}  // namespace

TEST(LecturePlaylist, VlcPlaysEveryPartInOrder) {
  testsupport::TempDir dir;
  CLectureRecording lecture(dir.path(), "880001", "a", std::time(nullptr));
  for (int i = 0; i < 2; ++i) {
    std::string error;
    const std::string part = lecture.NewPart(&error);
    ASSERT_FALSE(part.empty()) << error;
    WriteMedia(part);
    lecture.EndPart();
  }

  const char* args[] = {"--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
  libvlc_instance_t* vlc = libvlc_new(4, args);
  ASSERT_NE(vlc, nullptr);
  libvlc_media_list_t* list = libvlc_media_list_new(vlc);
  // The playlist is a single list item; VLC opens it and takes its entries as subitems, which the
  // list player goes through.
  libvlc_media_t* media = libvlc_media_new_path(vlc, lecture.Playlist().c_str());
  libvlc_media_list_add_media(list, media);
  // The list holds its own reference.
  libvlc_media_release(media);
  libvlc_media_player_t* player = libvlc_media_player_new(vlc);
  libvlc_media_list_player_t* listPlayer = libvlc_media_list_player_new(vlc);
  // The list player drives this player, so the events attached to it cover every part.
  libvlc_media_list_player_set_media_player(listPlayer, player);
  libvlc_media_list_player_set_media_list(listPlayer, list);
  Played played;
  libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
  // Attached before playing starts, so that the first media change is not missed.
  libvlc_event_attach(events, libvlc_MediaPlayerMediaChanged, OnEvent, &played);
  libvlc_event_attach(events, libvlc_MediaPlayerEndReached, OnEvent, &played);
  libvlc_media_list_player_play(listPlayer);
  // Bounded: the two parts last two seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end &&
         libvlc_media_list_player_get_state(listPlayer) != libvlc_Ended &&
         libvlc_media_list_player_get_state(listPlayer) != libvlc_Error)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read before the stop, which would change it; after a timeout it is not Ended and the check
  // below fails.
  const libvlc_state_t state = libvlc_media_list_player_get_state(listPlayer);
  libvlc_media_list_player_stop(listPlayer);
  // Detached while the player, which owns the event manager, still lives; afterwards nothing
  // writes to `played`, so it is read below without the lock.
  libvlc_event_detach(events, libvlc_MediaPlayerMediaChanged, OnEvent, &played);
  libvlc_event_detach(events, libvlc_MediaPlayerEndReached, OnEvent, &played);
  libvlc_media_list_player_release(listPlayer);
  libvlc_media_player_release(player);
  libvlc_media_list_release(list);
  libvlc_release(vlc);

  EXPECT_EQ(state, libvlc_Ended);
  Strings parts;
  for (const std::string& mrl : played.media)
    if (mrl.ends_with(".mp4")) parts.push_back(mrl.substr(mrl.rfind('/') + 1));
  Strings names;
  for (const std::string& p : lecture.Parts()) names.push_back(p.substr(p.rfind('/') + 1));
  // Comparing whole vectors catches a part skipped, repeated or out of order.
  EXPECT_EQ(parts, names) << ::testing::PrintToString(played.media);
}
