// Typed reads of the settings document "Live.json": the keys the program acts on, as named
// fields, read in one load. The document's form on disk is CJsonConfig's; a missing or
// mistyped key reads as empty (false for flags).
//
// Any thread: Load takes the document's lock for the read only.
#pragma once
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

struct LiveSettings {
  std::string server;    // "common.server"
  std::string liveCode;  // "common.livecode"
  std::string sid;       // "common.sid"
  MeetingRecord meeting;
  StreamAddresses stream;
  bool recording = true;  // "common.recording": a local recording while live (missing: on)

  static LiveSettings Load();
  // Keeps "common.recording"; false when the document could not be saved.
  static bool SaveRecording(bool on);
};
