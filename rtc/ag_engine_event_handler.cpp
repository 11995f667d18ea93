/*
 * Carries engine callbacks over to the UI thread as posted messages. A callback picks its target
 * window, returns at once if there is none, and otherwise fills a heap record and hands its
 * ownership to PostRecord. Texts and arrays are copied because the message is handled after the
 * callback has returned, when the engine's own buffers may be gone. No callback waits for the UI,
 * so the engine's threads are not held up.
 */
#include "rtc/ag_engine_event_handler.h"

#include <cstring>

#include "platform/os/messages.h"
#include "rtc/rtc_messages.h"

namespace {

// A copy of `text` with its terminating zero; null for null.
std::unique_ptr<char[]> CopyText(const char* text) {
  if (!text) return nullptr;
  std::size_t n = std::strlen(text);
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n + 1);
  return copy;
}

// The address of 1634 and 1635 is the record itself.
os::RecordPtr TextRecord(const char* text) {
  // Null becomes an empty string, so the receiver gets a record even when the engine gave no
  // address.
  std::unique_ptr<char[]> copy = CopyText(text ? text : "");
  // The memory came from make_unique<char[]>, so the deleter must cast back to char* and use
  // delete[]; a plain delete would not match.
  return os::RecordPtr(copy.release(), [](void* p) { delete[] static_cast<char*>(p); });
}

}  // namespace

void CAGEngineEventHandler::onWarning(int warn, const char* msg) {
  // Loaded once into a local, so the test and the post use the same window even if the UI thread
  // changes it in between. The other callbacks do likewise.
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcWarningRecord>();
  rec->code = warn;
  // A null message stays null in the record, unlike the channel names and device ids below, which
  // become empty strings.
  rec->message = CopyText(msg);
  os::PostRecord(w, WM_RTC_WARNING, std::move(rec));
}

void CAGEngineEventHandler::onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                                                 int elapsed) {
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcJoinRecord>();
  rec->channel = CopyText(channel ? channel : "");
  rec->uid = uid;
  rec->elapsed = elapsed;
  os::PostRecord(w, WM_RTC_JOIN_SUCCESS, std::move(rec));
}

// Uses the same record type as a first join; only the message number tells the two apart.
void CAGEngineEventHandler::onRejoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                                                   int elapsed) {
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcJoinRecord>();
  rec->channel = CopyText(channel ? channel : "");
  rec->uid = uid;
  rec->elapsed = elapsed;
  os::PostRecord(w, WM_RTC_REJOIN_SUCCESS, std::move(rec));
}

void CAGEngineEventHandler::onLeaveChannel(const agora::rtc::RtcStats& stats) {
  HWND w = window_.load();
  if (!w) return;
  os::PostRecord(w, WM_RTC_LEAVE_CHANNEL, std::make_unique<agora::rtc::RtcStats>(stats));
}

void CAGEngineEventHandler::onLastmileQuality(int quality) {
  HWND w = window_.load();
  if (!w) return;
  os::PostRecord(w, WM_RTC_LASTMILE_QUALITY, std::make_unique<int>(quality));
}

void CAGEngineEventHandler::onConnectionLost() {
  HWND w = window_.load();
  if (!w) return;
  // There is no data to carry, so a plain message without a record is enough.
  PostMessage(w, WM_RTC_CONNECTION_LOST, 0, 0);
}

void CAGEngineEventHandler::onRtcStats(const agora::rtc::RtcStats& stats) {
  HWND w = window_.load();
  if (!w) return;
  os::PostRecord(w, WM_RTC_STATS, std::make_unique<agora::rtc::RtcStats>(stats));
}

void CAGEngineEventHandler::onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) {
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcNetworkQualityRecord>();
  rec->uid = uid;
  rec->txQuality = txQuality;
  rec->rxQuality = rxQuality;
  os::PostRecord(w, WM_RTC_NETWORK_QUALITY, std::move(rec));
}

void CAGEngineEventHandler::onLocalVideoStats(const agora::rtc::LocalVideoStats& stats) {
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcLocalVideoRecord>();
  rec->sentBitrate = stats.sentBitrate;
  rec->sentFrameRate = stats.sentFrameRate;
  rec->bitrateLowered = stats.bitrateLowered;
  os::PostRecord(w, WM_RTC_LOCAL_VIDEO_STATS, std::move(rec));
}

void CAGEngineEventHandler::onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                                    unsigned int speakerNumber, int totalVolume) {
  // A report goes to one window only: the volume window if set, else the event window. With
  // neither, it is dropped.
  HWND w = volumeWindow_.load();
  if (!w) w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcVolumeRecord>();
  // Without speakers the record is still posted, carrying the total volume alone. With 3 speakers
  // it gets an array of 3 and a count of 3.
  if (speakers && speakerNumber > 0) {
    rec->speakers = std::make_unique<agora::rtc::AudioVolumeInfo[]>(speakerNumber);
    // A byte copy, so AudioVolumeInfo must stay trivially copyable.
    std::memcpy(rec->speakers.get(), speakers, sizeof(agora::rtc::AudioVolumeInfo) * speakerNumber);
    rec->count = speakerNumber;
  }
  rec->totalVolume = totalVolume;
  os::PostRecord(w, WM_RTC_AUDIO_VOLUME, std::move(rec));
}

void CAGEngineEventHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  HWND w = window_.load();
  if (!w) return;
  auto rec = std::make_unique<RtcDeviceStateRecord>();
  rec->deviceId = CopyText(deviceId ? deviceId : "");
  rec->deviceType = deviceType;
  rec->deviceState = deviceState;
  os::PostRecord(w, WM_RTC_VIDEO_DEVICE_STATE, std::move(rec));
}

void CAGEngineEventHandler::onStreamPublished(const char* url, int error) {
  HWND w = window_.load();
  if (!w) return;
  // The address takes up the record, so the error number travels beside it in the LPARAM.
  os::PostRecord(w, WM_RTC_STREAM_PUBLISHED, TextRecord(url), static_cast<LPARAM>(error));
}

void CAGEngineEventHandler::onStreamUnpublished(const char* url) {
  HWND w = window_.load();
  if (!w) return;
  os::PostRecord(w, WM_RTC_STREAM_UNPUBLISHED, TextRecord(url));
}
