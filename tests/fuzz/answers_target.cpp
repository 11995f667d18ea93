/*
 * Feeds arbitrary answer text to one parser per input and aborts when it throws or when the stored
 * settings are malformed. LLVMFuzzerInitialize points the settings at a private folder before the
 * first input. After an answer parser has run, the settings file is read back and the types in it
 * are checked; the media type branch returns before that. Nothing here removes the file between
 * inputs, so records kept from earlier ones are checked again.
 */
#include "tests/fuzz/answers_target.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/quorvel_data_process.h"
#include "base/file_locations.h"
#include "base/json_config.h"
#include "platform/http/charset.h"
#include "platform/http/media_type.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "parsers fuzz: %s\n", what);
  std::abort();
}

void CheckTypes(const nlohmann::json& doc) {
  if (!doc.is_object()) Fault("settings are not an object");
  // A missing section or key passes. One that is present must satisfy the type test passed in as a
  // member function, or the key's name becomes the fault message.
  auto expect = [&](const char* section, const char* key,
                    bool (nlohmann::json::*is)() const noexcept) {
    auto s = doc.find(section);
    if (s == doc.end()) return;
    if (!s->is_object()) Fault("a settings section is not an object");
    auto k = s->find(key);
    if (k != s->end() && !((*k).*is)()) Fault(key);
  };
  for (const char* key : {"uuid", "id", "name", "doctor", "academicTitle", "intro"})
    expect("meeting", key, &nlohmann::json::is_string);
  expect("meeting", "status", &nlohmann::json::is_number_integer);
  expect("meeting", "forceOnCamera", &nlohmann::json::is_boolean);
  expect("common", "sid", &nlohmann::json::is_string);
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    expect("stream", key, &nlohmann::json::is_string);
}

}  // namespace

// The target writes "Live.json", so it runs in a folder of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  locations::UseUserFolder(fuzzsupport::EnterPrivateFolder("answers"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  try {
    CQuorvelDataProcess p;
    // Every byte value picks a branch: 13, for example, gives 13 % 6 = 1, the join parser.
    switch (data[0] % 6) {
      case 0: p.ParseLiveCodeInfo(text, error); break;
      case 1: p.ParseJoinMeeting(text, error); break;
      case 2: p.ParseStartMeeting(text, error); break;
      case 3: p.ParseLeaveMeeting(text, error); break;
      case 4: p.ParsePushflowInfo(text, error); break;
      default: {
        auto mt = http::ParseMediaType(text);
        std::string out;
        if (mt && mt->parameters.count("charset"))
          http::ConvertToUtf8(text, mt->parameters["charset"], out);
        return 0;
      }
    }
  } catch (...) {
    Fault("a parser threw");
  }
  std::ifstream in(locations::SettingsFile(), std::ios::binary);
  if (!in) return 0;  // start and leave store nothing
  std::stringstream bytes;
  bytes << in.rdbuf();
  // With exceptions off, broken text comes back as a discarded value, which is then reported as a
  // fault of its own.
  nlohmann::json doc = nlohmann::json::parse(bytes.str(), nullptr, false);
  if (doc.is_discarded()) Fault("Live.json does not parse");
  CheckTypes(doc);
  return 0;
}
