// Typed access to the settings document "Live.json": the keys the program acts on, as named
// fields, read in one load; and one save path that writes the fields a change holds. The
// document's form on disk is CJsonConfig's; a missing or mistyped key reads as empty (false
// for flags, the default level for the log level).
//
// Any thread: Load takes the document's lock for the read only; Save holds it from its load
// to its write, so no other change falls in between.
#pragma once
#include <optional>
#include <string>

// The four RTMP addresses the platform hands out ("stream" object).
struct StreamAddresses {
  std::string publish;      // "RtmpPublishUrl"
  std::string play;         // "RtmpPlayUrl"
  std::string testPublish;  // "TestRtmpPublishUrl"
  std::string testPlay;     // "TestRtmpPlayUrl"
};

// The meeting record ("meeting" object).
struct MeetingRecord {
  std::string id;              // "id": the meeting number, also the RTC channel
  std::string uuid;            // "uuid": names the comment page
  std::string name;            // "name": the lecture's title
  std::string doctor;          // "doctor": the speaker's name
  std::string academicTitle;   // "academicTitle"
  bool forceOnCamera = false;  // "forceOnCamera": the camera must be on to broadcast
};

// A change to the document: each field that holds a value is written, creating its object
// when needed; every other key, known or not, stays as it is.
struct SettingsChange {
  std::optional<std::string> server;    // "common.server"
  std::optional<std::string> liveCode;  // "common.livecode"
  std::optional<std::string> sid;       // "common.sid"
  std::optional<int> logLevel;          // "common.loglevel"
  struct Meeting {
    std::optional<std::string> id, uuid, name, doctor, academicTitle, intro;
    std::optional<int> status;
    std::optional<bool> forceOnCamera;
  } meeting;
  struct Stream {
    std::optional<std::string> publish, play, testPublish, testPlay;
    // The "stream" object is made one even when no address is set.
    bool makeObject = false;
  } stream;

  // A change that empties the four stream addresses.
  static SettingsChange ClearedStream();
};

struct LiveSettings {
  static constexpr int kDefaultLogLevel = 2;  // info

  std::string server;    // "common.server"
  std::string liveCode;  // "common.livecode"
  std::string sid;       // "common.sid"
  // "common.loglevel": an integer 0 to 6; kDefaultLogLevel when absent, mistyped or outside.
  int logLevel = kDefaultLogLevel;
  MeetingRecord meeting;
  StreamAddresses stream;
  bool recording = true;  // "common.recording": a local recording while live (missing: on)
  // "common.screentoken": the desktop portal's token for sharing the same screen or window
  // again without asking ("" for none).
  std::string screenToken;

  static LiveSettings Load();
  // Loads the document, applies `change` and saves it atomically. False when the file could
  // not be written (the change is lost, the file keeps its earlier contents).
  static bool Save(const SettingsChange& change);
  // Keeps "common.recording"; false when the document could not be saved.
  static bool SaveRecording(bool on);
  // Keeps "common.screentoken"; false when the document could not be saved.
  static bool SaveScreenToken(const std::string& token);
};
