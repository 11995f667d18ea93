#include "app/live_settings.h"

#include <nlohmann/json.hpp>

#include "app/json_config.h"

namespace {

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
  return s;
}
