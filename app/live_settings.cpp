/*
 * Copies the settings document into plain fields and writes the recording switch back. Load takes
 * one copy of the document and reads every field from it, so the fields belong to the same state.
 */
#include "app/live_settings.h"

#include <nlohmann/json.hpp>

#include "app/json_config.h"

namespace {

// True only for a JSON boolean true: the text "true" or the number 1 gives false.
bool Flag(const nlohmann::json& doc, const char* object, const char* key) {
  auto o = doc.find(object);
  if (o == doc.end() || !o->is_object()) return false;
  auto k = o->find(key);
  return k != o->end() && k->is_boolean() && k->get<bool>();
}

}  // namespace

LiveSettings LiveSettings::Load() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  LiveSettings s;
  s.server = JsonString(doc, "common", "server");
  s.liveCode = JsonString(doc, "common", "livecode");
  s.sid = JsonString(doc, "common", "sid");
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
  // Not read through Flag, which would turn a missing key into false; here the default of true
  // must survive.
  if (auto c = doc.find("common"); c != doc.end() && c->is_object())
    if (auto r = c->find("recording"); r != c->end() && r->is_boolean())
      s.recording = r->get<bool>();
  return s;
}

bool LiveSettings::SaveRecording(bool on) {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  // A missing or mistyped "common" becomes an empty object, because indexing a text or number by
  // key throws.
  if (!doc["common"].is_object()) doc["common"] = nlohmann::json::object();
  doc["common"]["recording"] = on;
  return CJsonConfig::GetInstance()->Save(doc);
}
