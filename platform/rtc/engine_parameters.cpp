/*
 * Turns keys and values from the parameter interface into engine settings, either one typed call
 * at a time or as a JSON object whose members SetParameters() passes to the same setters. Five
 * switches live in atomics found through BoolKey(), the volume report settings are replaced as a
 * whole under mutex_, and the log file goes straight to SetLogFile(). A known key refuses a value
 * of the wrong type, while an unknown one is normally just logged and accepted.
 */
#include "platform/rtc/engine_parameters.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "platform/rtc/engine_log.h"
#include "platform/rtc/rtc_errors.h"

namespace agora {
namespace rtc {

// Writes *out only on success. "interval" is required and must be an integer; "smooth" and "vad"
// keep their defaults when absent or of another type.
bool ParseVolumeIndication(const char* text, VolumeIndication* out) {
  if (!text || !out) return false;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto interval = doc.find("interval");
  if (interval == doc.end() || !interval->is_number_integer()) return false;
  VolumeIndication v;
  // Clamped as a 64-bit number before narrowing, so 5000000000 becomes INT_MAX instead of
  // wrapping, and -5 becomes 0.
  v.interval = static_cast<int>(std::clamp<long long>(interval->get<long long>(), 0, INT_MAX));
  auto smooth = doc.find("smooth");
  if (smooth != doc.end() && smooth->is_number_integer())
    v.smooth = static_cast<int>(std::clamp<long long>(smooth->get<long long>(), 0, 10));
  auto vad = doc.find("vad");
  if (vad != doc.end()) {
    if (vad->is_boolean())
      v.vad = vad->get<bool>();
    else if (vad->is_number_integer())
      v.vad = vad->get<long long>() != 0;
  }
  *out = v;
  return true;
}

}  // namespace rtc
}  // namespace agora

namespace brvrtc {
namespace {

using agora::rtc::kErrInvalidArgument;
using agora::rtc::kErrOk;

constexpr const char* kVolumeIndicationKey = "che.audio.volume_indication";
constexpr const char* kLogFileKey = "rtc.log_file";

// Holds no settings of its own, so interfaces made on one store see the same values. The store is
// not owned and must outlive the object.
class ParameterInterface final : public agora::rtc::IRtcEngineParameter {
 public:
  explicit ParameterInterface(ParameterStore* store) : store_(store) {}
  void release() override { delete this; }
  int setBool(const char* key, bool value) override { return store_->SetBool(key, value); }
  int setInt(const char* key, int value) override { return store_->SetInt(key, value); }
  int setString(const char* key, const char* value) override {
    return store_->SetString(key, value);
  }
  int setObject(const char* key, const char* value) override {
    return store_->SetObject(key, value);
  }
  int setParameters(const char* parameters) override { return store_->SetParameters(parameters); }
  int getBool(const char* key, bool& value) override { return store_->GetBool(key, value); }

 private:
  ParameterStore* store_;
};

}  // namespace

agora::rtc::IRtcEngineParameter* MakeParameterInterface(ParameterStore* store) {
  return new ParameterInterface(store);
}

// The one list of on/off keys. The other setters also use a non-null result to tell that a key
// takes a bool and nothing else, so a switch added here is at once refused by SetInt(),
// SetString() and SetObject().
std::atomic<bool>* ParameterStore::BoolKey(const std::string& key) {
  if (key == "rtc.video.capture") return &rtcVideoCapture_;
  if (key == "che.video.local.capture") return &localCapture_;
  if (key == "che.video.local.render") return &localRender_;
  if (key == "che.video.local.send") return &localSend_;
  if (key == "che.audio.loopback.recording") return &loopback_;
  return nullptr;
}

const std::atomic<bool>* ParameterStore::BoolKey(const std::string& key) const {
  return const_cast<ParameterStore*>(this)->BoolKey(key);
}

agora::rtc::VolumeIndication ParameterStore::VolumeIndication() const {
  // Copied under the lock, so interval, smooth and vad belong to the same setting and not to two.
  std::lock_guard lock(mutex_);
  return volume_;
}

int ParameterStore::SetBool(const char* key, bool value) {
  if (!key || !*key) return -kErrInvalidArgument;
  if (auto* flag = BoolKey(key)) {
    flag->store(value);
    Log()->info("parameter {} = {}", key, value);
    return kErrOk;
  }
  // Keys that hold other types refuse a bool; unknown keys are accepted and ignored.
  if (std::string(key) == kVolumeIndicationKey || std::string(key) == kLogFileKey)
    return -kErrInvalidArgument;
  Log()->info("parameter {} = {} (not used)", key, value);
  return kErrOk;
}

// No known key holds an integer, so each of them is refused here and only unknown ones pass.
int ParameterStore::SetInt(const char* key, int value) {
  if (!key || !*key) return -kErrInvalidArgument;
  if (BoolKey(key) || std::string(key) == kVolumeIndicationKey || std::string(key) == kLogFileKey)
    return -kErrInvalidArgument;
  Log()->info("parameter {} = {} (not used)", key, value);
  return kErrOk;
}

int ParameterStore::SetString(const char* key, const char* value) {
  if (!key || !*key || !value) return -kErrInvalidArgument;
  if (std::string(key) == kLogFileKey) {
    if (!*value || !SetLogFile(value)) return -kErrInvalidArgument;
    // Logged after the switch, so this line lands in the new file.
    Log()->info("log file {}", value);
    return kErrOk;
  }
  if (BoolKey(key) || std::string(key) == kVolumeIndicationKey) return -kErrInvalidArgument;
  Log()->info("parameter {} = \"{}\" (not used)", key, value);
  return kErrOk;
}

int ParameterStore::SetObject(const char* key, const char* value) {
  if (!key || !*key || !value) return -kErrInvalidArgument;
  if (std::string(key) == kVolumeIndicationKey) {
    // Parsed into a local first, so a bad text leaves the stored settings alone and the lock is
    // held only for the copy.
    agora::rtc::VolumeIndication v;
    if (!agora::rtc::ParseVolumeIndication(value, &v)) return -kErrInvalidArgument;
    {
      std::lock_guard lock(mutex_);
      volume_ = v;
    }
    Log()->info("volume indication interval {} smooth {} vad {}", v.interval, v.smooth, v.vad);
    return kErrOk;
  }
  auto doc = nlohmann::json::parse(value, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return -kErrInvalidArgument;
  if (BoolKey(key) || std::string(key) == kLogFileKey) return -kErrInvalidArgument;
  Log()->info("parameter {} = {} (not used)", key, value);
  return kErrOk;
}

int ParameterStore::SetParameters(const char* json) {
  if (!json) return -kErrInvalidArgument;
  // ordered_json keeps the members in the order of the text, which is the order they are applied
  // in: a log file named first also receives the lines about the members after it.
  auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.empty()) return -kErrInvalidArgument;
  // Checked whole before anything is set, so that a bad member changes nothing.
  for (auto& [key, value] : doc.items()) {
    bool ok = true;
    if (BoolKey(key))
      ok = value.is_boolean();
    else if (key == kVolumeIndicationKey) {
      agora::rtc::VolumeIndication v;
      ok = value.is_object() && agora::rtc::ParseVolumeIndication(value.dump().c_str(), &v);
    } else if (key == kLogFileKey)
      ok = value.is_string() && !value.get<std::string>().empty();
    if (!ok) return -kErrInvalidArgument;
  }
  // A member can still fail here, as when the log file cannot be opened; the others are applied
  // all the same and the last error is returned.
  int result = kErrOk;
  for (auto& [key, value] : doc.items()) {
    int r = kErrOk;
    if (value.is_boolean())
      r = SetBool(key.c_str(), value.get<bool>());
    else if (value.is_string())
      r = SetString(key.c_str(), value.get<std::string>().c_str());
    else if (value.is_object())
      r = SetObject(key.c_str(), value.dump().c_str());
    else if (value.is_number_integer())
      r = SetInt(key.c_str(), static_cast<int>(value.get<long long>()));
    else
      Log()->info("parameter {} = {} (not used)", key, value.dump());
    if (r != kErrOk) result = r;
  }
  return result;
}

// Unlike the setters, it refuses an unknown key, and `value` is then left untouched.
int ParameterStore::GetBool(const char* key, bool& value) const {
  if (!key) return -kErrInvalidArgument;
  const auto* flag = BoolKey(key);
  if (!flag) return -kErrInvalidArgument;
  value = flag->load();
  return kErrOk;
}

}  // namespace brvrtc
