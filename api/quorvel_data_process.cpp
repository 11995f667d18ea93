/*
 * Checks the platform's answers and saves what the accepted ones hold in the settings document. An
 * answer first passes through ReadEnvelope; a "resultCode" of 1 means accepted, and only then is
 * "data" read. Values are gathered in a local SettingsChange and saved in one go, so an answer
 * that fails halfway stores none of its values. Exceptions end in the call's "unreadable" text. A
 * failed push-stream query is the one failure that also writes: it clears the stored addresses.
 */
#include "api/quorvel_data_process.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "api/json_read.h"
#include "base/live_settings.h"

using jsonread::Field;
using nlohmann::json;

namespace {

// The answer object and its "resultCode" (0 when absent). False when unreadable.
bool ReadEnvelope(const std::string& answer, json& root, int& code) {
  root = jsonread::Parse(answer);
  if (root.is_discarded() || !root.is_object()) return false;
  code = 0;
  // A missing code is readable and stays 0, so the callers treat it as a refusal, not as a broken
  // answer.
  return jsonread::Int(root, "resultCode", code) != Field::Wrong;
}

// Takes a text member into `to` when present; false on a wrong type.
bool CopyText(const json& from, const char* key, std::optional<std::string>& to) {
  std::string v;
  Field f = jsonread::Text(from, key, v);
  // An absent member leaves `to` as it was: unset, or at the default the caller put there.
  if (f == Field::Ok) to = v;
  return f != Field::Wrong;
}

bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// The parsers that only judge "resultCode". A refusal's text carries the platform's own
// "resultMsg" after the call's text when there is one.
bool ParseResultOnly(const std::string& answer, std::string& error, const char* refused,
                     const char* unreadable) {
  json root;
  int code = 0;
  if (!ReadEnvelope(answer, root, code)) return Fail(error, unreadable);
  if (code == 1) return true;
  std::string msg;
  // A missing, empty or wrongly typed message falls back to the call's text alone. With the
  // message "busy" a refused start reads "开始会议失败:busy".
  if (jsonread::Text(root, "resultMsg", msg) == Field::Ok && !msg.empty()) {
    error = std::string(refused) + ":" + msg;
    return false;
  }
  return Fail(error, refused);
}

// What FillMeeting found; ParseLiveCodeInfo gives each failure its own text and saves only on Ok.
enum class LiveCodeResult { Ok, Unreadable, Ended, WrongRole };

// Fills `meeting` from an accepted answer, in the order the checks must run.
LiveCodeResult FillMeeting(const json& root, SettingsChange::Meeting& meeting) {
  // These two carry a value even when the answer lacks them, unlike the other texts, which then
  // stay unset.
  meeting.academicTitle = "";
  meeting.forceOnCamera = false;
  const json* data = nullptr;
  if (jsonread::Object(root, "data", data) == Field::Wrong) return LiveCodeResult::Unreadable;
  // The names cross over here: the answer's "id" goes to `uuid`, and its "meetingNumber" goes to
  // `id`.
  if (!CopyText(*data, "id", meeting.uuid) || !CopyText(*data, "meetingNumber", meeting.id))
    return LiveCodeResult::Unreadable;
  int status = 0;
  Field statusField = jsonread::Int(*data, "status", status);
  if (statusField == Field::Wrong) return LiveCodeResult::Unreadable;
  if (statusField == Field::Ok) {
    meeting.status = status;
    // Returns before the remaining members are read, so an ended meeting is reported as ended even
    // if its "name" has a wrong type.
    if (status == 9) return LiveCodeResult::Ended;
  }
  if (!CopyText(*data, "name", meeting.name)) return LiveCodeResult::Unreadable;
  const json* speaker = nullptr;
  if (jsonread::Object(*data, "speakerUser", speaker) == Field::Wrong)
    return LiveCodeResult::Unreadable;
  // Without a "speakerUser" the pointer leads to a null value, whose members all count as absent;
  // the title then keeps its empty default.
  if (!CopyText(*speaker, "userName", meeting.doctor) ||
      !CopyText(*speaker, "academicTitle", meeting.academicTitle) ||
      !CopyText(*data, "intro", meeting.intro))
    return LiveCodeResult::Unreadable;
  int role = 0;
  Field roleField = jsonread::Int(*data, "currentUserRole", role);
  if (roleField == Field::Wrong) return LiveCodeResult::Unreadable;
  // Decided before "forceOnCamera" is read, so a wrong type there does not hide the role message.
  // A missing role is accepted.
  if (roleField == Field::Ok && role == 2) return LiveCodeResult::WrongRole;
  bool camera = false;
  Field cameraField = jsonread::Bool(*data, "forceOnCamera", camera);
  if (cameraField == Field::Wrong) return LiveCodeResult::Unreadable;
  if (cameraField == Field::Ok) meeting.forceOnCamera = camera;
  return LiveCodeResult::Ok;
}

// Empties the four addresses and saves; used by every failed push-stream query.
bool ClearStream(std::string& error, const char* text) {
  // The result of this save is not reported: `text` names the failure that led here, and that is
  // what the user should see.
  LiveSettings::Save(SettingsChange::ClearedStream());
  return Fail(error, text);
}

}  // namespace

bool CQuorvelDataProcess::ParseLiveCodeInfo(const std::string& answer, std::string& error) {
  try {
    json root;
    int code = 0;
    if (!ReadEnvelope(answer, root, code)) return Fail(error, apitext::kLiveCodeUnreadable);
    if (code != 1) {
      std::string msg;
      // Here the platform's message stands alone as the error, without the call's text in front as
      // in ParseResultOnly, and a message of a wrong type makes the whole answer unreadable.
      switch (jsonread::Text(root, "resultMsg", msg)) {
        case Field::Absent: return Fail(error, apitext::kLiveCodeRefused);
        case Field::Wrong: return Fail(error, apitext::kLiveCodeUnreadable);
        case Field::Ok: error = msg; return false;
      }
    }
    SettingsChange change;
    // `change` is filled in part even when a check fails; returning before Save is what keeps a
    // refused meeting out of the settings.
    switch (FillMeeting(root, change.meeting)) {
      case LiveCodeResult::Unreadable: return Fail(error, apitext::kLiveCodeUnreadable);
      case LiveCodeResult::Ended: return Fail(error, apitext::kMeetingEnded);
      case LiveCodeResult::WrongRole: return Fail(error, apitext::kWrongRole);
      case LiveCodeResult::Ok: break;
    }
    if (!LiveSettings::Save(change)) return Fail(error, apitext::kSaveFailed);
    return true;
  } catch (...) {
    return Fail(error, apitext::kLiveCodeUnreadable);
  }
}

bool CQuorvelDataProcess::ParseJoinMeeting(const std::string& answer, std::string& error) {
  try {
    json root;
    int code = 0;
    if (!ReadEnvelope(answer, root, code)) return Fail(error, apitext::kJoinUnreadable);
    // The platform's "resultMsg" is not read for this call; a refusal always gives the same text.
    if (code != 1) return Fail(error, apitext::kJoinRefused);
    const json* data = nullptr;
    if (jsonread::Object(root, "data", data) == Field::Wrong)
      return Fail(error, apitext::kJoinUnreadable);
    std::string sid;
    Field f = jsonread::Text(*data, "sid", sid);
    if (f == Field::Wrong) return Fail(error, apitext::kJoinUnreadable);
    SettingsChange change;
    // A missing "sid", or a missing "data", is no failure: `change.sid` stays unset and the call
    // still succeeds.
    if (f == Field::Ok) change.sid = sid;
    if (!LiveSettings::Save(change)) return Fail(error, apitext::kSaveFailed);
    return true;
  } catch (...) {
    return Fail(error, apitext::kJoinUnreadable);
  }
}

bool CQuorvelDataProcess::ParseStartMeeting(const std::string& answer, std::string& error) {
  try {
    return ParseResultOnly(answer, error, apitext::kStartRefused, apitext::kStartUnreadable);
  } catch (...) {
    return Fail(error, apitext::kStartUnreadable);
  }
}

bool CQuorvelDataProcess::ParseHangUpMeeting(const std::string& answer, std::string& error) {
  try {
    return ParseResultOnly(answer, error, apitext::kHangUpRefused, apitext::kHangUpUnreadable);
  } catch (...) {
    return Fail(error, apitext::kHangUpUnreadable);
  }
}

bool CQuorvelDataProcess::ParseStatusAnswer(const std::string& answer, const char* refused,
                                            const char* unreadable, std::string& error) {
  // The handler repeats the caller's `unreadable` text, so an exception looks the same as an
  // answer that is not JSON.
  try {
    return ParseResultOnly(answer, error, refused, unreadable);
  } catch (...) {
    return Fail(error, unreadable);
  }
}

bool CQuorvelDataProcess::ParseLeaveMeeting(const std::string& answer, std::string& error) {
  try {
    return ParseResultOnly(answer, error, apitext::kLeaveRefused, apitext::kLeaveUnreadable);
  } catch (...) {
    return Fail(error, apitext::kLeaveUnreadable);
  }
}

bool CQuorvelDataProcess::ParsePushflowInfo(const std::string& answer, std::string& error) {
  try {
    json root;
    int code = 0;
    // Failures in this parser go through ClearStream instead of Fail, so that addresses from an
    // earlier query are not left behind for a later push.
    if (!ReadEnvelope(answer, root, code)) return ClearStream(error, apitext::kPushflowUnreadable);
    if (code != 1) return ClearStream(error, apitext::kPushflowRefused);
    const json* data = nullptr;
    if (jsonread::Object(root, "data", data) == Field::Wrong)
      return ClearStream(error, apitext::kPushflowUnreadable);
    SettingsChange change;
    SettingsChange::Stream& stream = change.stream;
    stream.makeObject = true;
    // A wrong type in one address rejects all four: if "testRtmpPublishUrl" is a number, the two
    // addresses already copied are dropped with `change`. An absent address is accepted and stays
    // unset.
    if (!CopyText(*data, "rtmpPublishUrl", stream.publish) ||
        !CopyText(*data, "rtmpPlayUrl", stream.play) ||
        !CopyText(*data, "testRtmpPublishUrl", stream.testPublish) ||
        !CopyText(*data, "testRtmpPlayUrl", stream.testPlay))
      return ClearStream(error, apitext::kPushflowUnreadable);
    if (!LiveSettings::Save(change)) return ClearStream(error, apitext::kSaveFailed);
    return true;
  } catch (...) {
    // Clearing writes the settings and may itself throw, so it has its own handler; the last
    // resort sets only the error text and keeps the exception from reaching the caller.
    try {
      return ClearStream(error, apitext::kPushflowUnreadable);
    } catch (...) {
      return Fail(error, apitext::kPushflowUnreadable);
    }
  }
}
