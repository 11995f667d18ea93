/*
 * Maps the settings document to typed fields and typed changes back to JSON keys.
 * LiveSettings::Load takes one private copy from CJsonConfig and fills the fields from it. The
 * three savers hand a closure to CJsonConfig::Update, which reloads the document, runs the closure
 * and writes the result, so keys the closure does not touch survive. Nothing is cached here.
 */
#include "base/live_settings.h"

#include <nlohmann/json.hpp>

#include "base/json_config.h"

namespace {

// Only a JSON true counts: 1 or "true" reads as false.
bool Flag(const nlohmann::json& doc, const char* object, const char* key) {
  auto o = doc.find(object);
  if (o == doc.end() || !o->is_object()) return false;
  auto k = o->find(key);
  return k != o->end() && k->is_boolean() && k->get<bool>();
}

int LogLevel(const nlohmann::json& doc) {
  auto o = doc.find("common");
  if (o == doc.end() || !o->is_object()) return LiveSettings::kDefaultLogLevel;
  auto k = o->find("loglevel");
  if (k == o->end() || !k->is_number_integer()) return LiveSettings::kDefaultLogLevel;
  // Checked at full width before narrowing: cast to int first, 4294967301 would typically pass as
  // level 5. A value like 3.0 is not an integer and was already turned away above.
  const auto v = k->get<long long>();
  return v >= 0 && v <= 6 ? static_cast<int>(v) : LiveSettings::kDefaultLogLevel;
}

// Writes `object.key` when `value` holds one; the object is made one when it is not.
template <typename T>
void Put(nlohmann::json& doc, const char* object, const char* key, const std::optional<T>& value) {
  // An empty optional leaves the key alone, while one that holds "" overwrites it with an empty
  // text.
  if (!value) return;
  // operator[] adds a missing member as null. Null or a mistyped value such as a string is then
  // replaced by an object, because indexing a string by key would throw.
  nlohmann::json& o = doc[object];
  if (!o.is_object()) o = nlohmann::json::object();
  o[key] = *value;
}

void Apply(const SettingsChange& c, nlohmann::json& doc) {
  if (!doc.is_object()) doc = nlohmann::json::object();
  Put(doc, "common", "server", c.server);
  Put(doc, "common", "livecode", c.liveCode);
  Put(doc, "common", "sid", c.sid);
  Put(doc, "common", "loglevel", c.logLevel);
  Put(doc, "meeting", "id", c.meeting.id);
  Put(doc, "meeting", "uuid", c.meeting.uuid);
  Put(doc, "meeting", "name", c.meeting.name);
  Put(doc, "meeting", "doctor", c.meeting.doctor);
  Put(doc, "meeting", "academicTitle", c.meeting.academicTitle);
  Put(doc, "meeting", "intro", c.meeting.intro);
  Put(doc, "meeting", "status", c.meeting.status);
  Put(doc, "meeting", "forceOnCamera", c.meeting.forceOnCamera);
  if (c.stream.makeObject && !doc["stream"].is_object()) doc["stream"] = nlohmann::json::object();
  Put(doc, "stream", "RtmpPublishUrl", c.stream.publish);
  Put(doc, "stream", "RtmpPlayUrl", c.stream.play);
  Put(doc, "stream", "TestRtmpPublishUrl", c.stream.testPublish);
  Put(doc, "stream", "TestRtmpPlayUrl", c.stream.testPlay);
}

}  // namespace

SettingsChange SettingsChange::ClearedStream() {
  SettingsChange c;
  // Engaged empty strings, not empty optionals, so Put overwrites all four addresses.
  c.stream = {"", "", "", "", true};
  return c;
}

LiveSettings LiveSettings::Load() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  LiveSettings s;
  s.server = JsonString(doc, "common", "server");
  s.liveCode = JsonString(doc, "common", "livecode");
  s.sid = JsonString(doc, "common", "sid");
  s.logLevel = LogLevel(doc);
  s.meeting.id = JsonString(doc, "meeting", "id");
  s.meeting.uuid = JsonString(doc, "meeting", "uuid");
  s.meeting.name = JsonString(doc, "meeting", "name");
  s.meeting.doctor = JsonString(doc, "meeting", "doctor");
  s.meeting.academicTitle = JsonString(doc, "meeting", "academicTitle");
  s.meeting.forceOnCamera = Flag(doc, "meeting", "forceOnCamera");
  s.stream.publish = JsonString(doc, "stream", "RtmpPublishUrl");
  s.stream.play = JsonString(doc, "stream", "RtmpPlayUrl");
  s.stream.testPublish = JsonString(doc, "stream", "TestRtmpPublishUrl");
  s.stream.testPlay = JsonString(doc, "stream", "TestRtmpPlayUrl");
  // Flag does not fit here: it gives false for a missing key, whereas recording must stay true
  // then.
  if (auto c = doc.find("common"); c != doc.end() && c->is_object())
    if (auto r = c->find("recording"); r != c->end() && r->is_boolean())
      s.recording = r->get<bool>();
  s.screenToken = JsonString(doc, "common", "screentoken");
  return s;
}

bool LiveSettings::Save(const SettingsChange& change) {
  // The closure runs under CJsonConfig's non-recursive lock, so it must not call Load, Save or
  // Update. In a read-only run Update returns true with the change held in memory only.
  return CJsonConfig::GetInstance()->Update([&](nlohmann::json& doc) { Apply(change, doc); });
}

bool LiveSettings::SaveRecording(bool on) {
  return CJsonConfig::GetInstance()->Update([on](nlohmann::json& doc) {
    if (!doc["common"].is_object()) doc["common"] = nlohmann::json::object();
    doc["common"]["recording"] = on;
  });
}

bool LiveSettings::SaveScreenToken(const std::string& token) {
  return CJsonConfig::GetInstance()->Update([&token](nlohmann::json& doc) {
    if (!doc["common"].is_object()) doc["common"] = nlohmann::json::object();
    doc["common"]["screentoken"] = token;
  });
}
