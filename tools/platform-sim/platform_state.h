// The platform's side of every live-code call: answers built from the fixture, and the
// state a meeting goes through (joined, started, paused, push on/off, hung up, left).
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/platform-sim/fixture.h"

namespace sim {

struct MeetingState {
  int status = 1;
  bool joined = false;
  bool started = false;
  bool paused = false;
  bool pushing = false;
  bool hungUp = false;
  bool left = false;
  int resets = 0;
  std::vector<nlohmann::json> grades;  // collectDpiGrade bodies, in order
  std::vector<nlohmann::json> comments;
};

class PlatformState {
 public:
  PlatformState(Fixture fixture, std::string rtmpBase);

  // Behaviour of `endpoint` for `code` (the endpoint's own, else "*", else plain).
  Behaviour BehaviourFor(const std::string& code, const std::string& endpoint) const;
  bool Known(const std::string& code) const;

  // Answer object of a live-code endpoint; changes the meeting's state. `arg` is the
  // pause flag, the sid or the collectDpiGrade body, where the endpoint has one.
  nlohmann::json Answer(const std::string& endpoint, const std::string& code,
                        const nlohmann::json& arg = nullptr);

  // For tests and the comment page.
  nlohmann::json StateJson(const std::string& code) const;
  std::optional<nlohmann::json> Comments(const std::string& uuid) const;
  bool AddComment(const std::string& uuid, const nlohmann::json& comment);
  const std::optional<std::string>& CommentPageHtml() const { return fixture_.commentPageHtml; }
  // Replaces the answers of `code` while the simulator runs (an empty object: the
  // fixture's again). False for an unknown code.
  bool SetAnswers(const std::string& code, std::map<std::string, Behaviour> answers);
  // Also drops the answers set at run time.
  void Reset();

 private:
  const LiveCode* FindCode(const std::string& code) const;
  Behaviour BehaviourLocked(const std::string& code, const std::string& endpoint) const;
  const Meeting* FindMeeting(const std::string& uuid) const;
  MeetingState* StateOf(const std::string& uuid);
  nlohmann::json MeetingInfo(const LiveCode& code, const Meeting& m, const MeetingState& s) const;

  // Set at construction, read without the lock.
  Fixture fixture_;
  std::string rtmpBase_;
  // Protected by mutex_: the meetings' states.
  mutable std::mutex mutex_;
  std::map<std::string, MeetingState> states_;                              // by meeting uuid
  std::map<std::string, std::map<std::string, Behaviour>> runtimeAnswers_;  // by live code
};

// Refusal for a code the platform does not know.
inline constexpr const char* kUnknownCodeMsg = "直播码无效";

}  // namespace sim
