/*
 * Plays the meeting platform in memory. The fixture is the fixed starting point; a changeable
 * state per meeting and the answers set at run time lie beside it, guarded by one mutex. Answer
 * goes from live code to meeting, state and behaviour, then either refuses or carries out the
 * endpoint's effect on the state. Live codes of the same meeting share its state, so what one does
 * shows up in the other's answers. Reset returns everything to the fixture.
 */
#include "tools/platform-sim/platform_state.h"

namespace sim {
namespace {

using nlohmann::json;

json Success(json data = json::object()) {
  return json{{"resultCode", 1}, {"resultMsg", "success"}, {"data", std::move(data)}};
}

json Refusal(const std::string& msg) { return json{{"resultCode", 0}, {"resultMsg", msg}}; }

}  // namespace

// Trailing slashes are dropped because getPushflowInfo adds its own: "app//" becomes "app", giving
// "app/<stream>". Reset runs last, as it copies from fixture_.
PlatformState::PlatformState(Fixture fixture, std::string rtmpBase)
    : fixture_(std::move(fixture)), rtmpBase_(std::move(rtmpBase)) {
  while (!rtmpBase_.empty() && rtmpBase_.back() == '/') rtmpBase_.pop_back();
  Reset();
}

// Also discards the answers set through SetAnswers. Status and comments are copied from the
// fixture, so later changes never touch the originals; the other fields start at their defaults.
void PlatformState::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  states_.clear();
  runtimeAnswers_.clear();
  for (const Meeting& m : fixture_.meetings) {
    MeetingState s;
    s.status = m.status;
    s.comments = m.comments;
    states_[m.uuid] = std::move(s);
  }
}

// The first match wins if a code occurs twice. The pointer leads into fixture_, which the methods
// here leave unchanged after construction, so no lock is needed.
const LiveCode* PlatformState::FindCode(const std::string& code) const {
  for (const LiveCode& c : fixture_.liveCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

const Meeting* PlatformState::FindMeeting(const std::string& uuid) const {
  for (const Meeting& m : fixture_.meetings) {
    if (m.uuid == uuid) return &m;
  }
  return nullptr;
}

// Call with mutex_ held and drop the pointer before releasing it: Reset clears the map it points
// into.
MeetingState* PlatformState::StateOf(const std::string& uuid) {
  auto it = states_.find(uuid);
  return it == states_.end() ? nullptr : &it->second;
}

bool PlatformState::Known(const std::string& code) const { return FindCode(code) != nullptr; }

Behaviour PlatformState::BehaviourFor(const std::string& code, const std::string& endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return BehaviourLocked(code, endpoint);
}

// Expects mutex_ to be held already. Answer calls this one and not BehaviourFor, since a
// std::mutex must not be locked twice by the same thread.
Behaviour PlatformState::BehaviourLocked(const std::string& code,
                                         const std::string& endpoint) const {
  const LiveCode* c = FindCode(code);
  if (!c) return {};
  auto pick = [&endpoint](const std::map<std::string, Behaviour>& answers) {
    auto it = answers.find(endpoint);
    if (it == answers.end()) it = answers.find("*");
    return it == answers.end() ? Behaviour{} : it->second;
  };
  auto runtime = runtimeAnswers_.find(code);
  // Run-time answers replace the fixture's as a whole and are not merged. If the fixture has
  // "queryInfo" and the run-time set only "joinMeeting", queryInfo gets the default Behaviour.
  return pick(runtime != runtimeAnswers_.end() ? runtime->second : c->answers);
}

bool PlatformState::SetAnswers(const std::string& code, std::map<std::string, Behaviour> answers) {
  if (!FindCode(code)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty map removes the override, which brings the fixture's answers back.
  if (answers.empty())
    runtimeAnswers_.erase(code);
  else
    runtimeAnswers_[code] = std::move(answers);
  return true;
}

// Takes the status from the state, not the fixture, so a hang-up is visible to later queries.
json PlatformState::MeetingInfo(const LiveCode& code, const Meeting& m,
                                const MeetingState& s) const {
  return json{{"id", m.uuid},
              {"meetingNumber", m.meetingNumber},
              {"status", s.status},
              {"name", m.name},
              {"intro", m.intro},
              {"speakerUser", {{"userName", m.speakerName}, {"academicTitle", m.academicTitle}}},
              {"currentUserRole", code.role},
              {"forceOnCamera", m.forceOnCamera}};
}

json PlatformState::Answer(const std::string& endpoint, const std::string& codeText,
                           const json& arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  const LiveCode* code = FindCode(codeText);
  if (!code) return Refusal(kUnknownCodeMsg);
  const Meeting& m = *FindMeeting(code->meeting);
  MeetingState& s = *StateOf(code->meeting);
  // Only refuse, resultMsg and status count here. The state still changes when the behaviour
  // replaces the body or delays it, because WriteAnswer applies those settings separately.
  Behaviour b = BehaviourLocked(codeText, endpoint);
  // Tested before the endpoints, so a refused call leaves the state as it was. Without a resultMsg
  // the key is missing from the answer altogether.
  if (b.refuse) {
    json r{{"resultCode", 0}};
    if (b.resultMsg) r["resultMsg"] = *b.resultMsg;
    return r;
  }

  if (endpoint == "queryInfo") {
    json info = MeetingInfo(*code, m, s);
    // Changes this one answer; the stored status stays.
    if (b.status) info["status"] = *b.status;
    return Success(info);
  }
  if (endpoint == "joinMeeting") {
    s.joined = true;
    s.left = false;
    return Success({{"sid", m.sid}});
  }
  if (endpoint == "startMeeting") {
    s.started = true;
    return Success();
  }
  if (endpoint == "hangUpMeeting") {
    s.started = false;
    s.pushing = false;
    s.paused = false;
    s.hungUp = true;
    // Stays until Reset: initStatus clears flags but restores neither this status nor hungUp.
    s.status = 9;
    return Success();
  }
  if (endpoint == "leaveMeeting") {
    s.joined = false;
    s.left = true;
    return Success();
  }
  if (endpoint == "initStatus") {
    s.joined = s.started = s.paused = s.pushing = s.left = false;
    ++s.resets;
    return Success();
  }
  if (endpoint == "pauseMeeting") {
    std::string flag = arg.is_string() ? arg.get<std::string>() : std::string();
    // The argument must be the text "0" or "1"; the number 1 turns into an empty flag and is
    // refused.
    if (flag != "0" && flag != "1") return Refusal("参数错误");
    s.paused = flag == "1";
    return Success();
  }
  if (endpoint == "getPushflowInfo") {
    std::string live = rtmpBase_ + "/" + m.streamName;
    // The suffix goes on before the key. Stream "s1" with key "abc" gives the test publish path
    // "s1-test?k=abc" and the play path "s1-test".
    std::string test = live + "-test";
    const std::string key = m.publishKey.empty() ? "" : "?k=" + m.publishKey;
    return Success({{"rtmpPublishUrl", live + key},
                    {"rtmpPlayUrl", live},
                    {"testRtmpPublishUrl", test + key},
                    {"testRtmpPlayUrl", test}});
  }
  if (endpoint == "startPushflow") {
    s.pushing = true;
    return Success();
  }
  if (endpoint == "stopPushflow") {
    s.pushing = false;
    return Success();
  }
  if (endpoint == "collectDpiGrade") {
    s.grades.push_back(arg);
    return Success();
  }
  if (endpoint == "queryMeetingData") {
    // An argument that is not a string is compared as an empty sid.
    std::string sid = arg.is_string() ? arg.get<std::string>() : std::string();
    if (sid != m.sid) return Refusal("sid无效");
    return Success({{"status", s.status}, {"onlineCount", 1}});
  }
  if (endpoint == "getAgoraUserId") {
    return Success(m.agoraUserId);
  }
  if (endpoint == "getPushflowStatus") {
    return Success({{"pushflowStatus", s.pushing ? 1 : 0}});
  }
  // Reached by names not handled above, unless a "*" behaviour has already refused the call.
  return Refusal("未知接口");
}

json PlatformState::StateJson(const std::string& codeText) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const LiveCode* code = FindCode(codeText);
  // An unknown code gives JSON null, not an object.
  if (!code) return nullptr;
  const MeetingState& s = states_.at(code->meeting);
  return json{{"meeting", code->meeting}, {"status", s.status}, {"joined", s.joined},
              {"started", s.started},     {"paused", s.paused}, {"pushing", s.pushing},
              {"hungUp", s.hungUp},       {"left", s.left},     {"resets", s.resets},
              {"grades", s.grades}};
}

std::optional<json> PlatformState::Comments(const std::string& uuid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(uuid);
  // Separates an unknown meeting (nullopt) from one without comments, which gives an empty array.
  if (it == states_.end()) return std::nullopt;
  return json(it->second.comments);
}

bool PlatformState::AddComment(const std::string& uuid, const json& comment) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(uuid);
  if (it == states_.end()) return false;
  it->second.comments.push_back(comment);
  return true;
}

}  // namespace sim
