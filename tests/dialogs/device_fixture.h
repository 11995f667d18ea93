// A private PulseAudio server for the device dialogs, the engine on it, and the live
// room's place as the engine's event window; with readers of what the server holds.
#pragma once
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/custom_controls.h"
#include "base/log.h"
#include "platform/os/codepage.h"
#include "platform/rtc/devices/current_devices.h"
#include "rtc/agora_engine_holder.h"
#include "tests/dialogs/dialog_helpers.h"
#include "tests/support/pulse_server.h"

namespace dlgtest {

using testsupport::PulseServer;

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The first channel's raw volume in pactl's answer ("Volume: front-left: 51401 / ..."),
// -1 when there is none.
inline long RawVolume(const std::string& pactlOutput) {
  std::size_t at = pactlOutput.find("Volume:");
  if (at == std::string::npos) return -1;
  at = pactlOutput.find(':', at + 7);
  if (at == std::string::npos) return -1;
  return std::strtol(pactlOutput.c_str() + at + 1, nullptr, 10);
}

// The server's raw volume for an engine volume (0 to 255).
inline long RawOf(int volume) { return std::lround(volume * 65536.0 / 255.0); }

class DeviceDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterCustomControls();
    server_ = new PulseServer();
    CAgoraEngineHolder::Instance("brivane-dialog-tests");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << testsupport::ReadFile(server_->log());
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
    server_->Pactl(std::string("set-default-source ") + PulseServer::kMicA);
    server_->Pactl(std::string("set-default-sink ") + PulseServer::kSpeakerA);
    holder_ = CAgoraEngineHolder::Instance(nullptr);
    holder_->SetEventWindow(owner_.GetHWND());
    applog::Open(0, "test", log_.file("vistrel.log"));
  }
  void TearDown() override {
    holder_->SetEventWindow(nullptr);
    applog::Close();
  }

  long SourceVolume(const char* name) const {
    return RawVolume(server_->Pactl(std::string("get-source-volume ") + name));
  }
  long SinkVolume(const char* name) const {
    return RawVolume(server_->Pactl(std::string("get-sink-volume ") + name));
  }
  // The log so far, back in UTF-8.
  std::string Log() const {
    return os::Cp936ToUtf8(testsupport::ReadFile(log_.file("vistrel.log")));
  }

  static inline PulseServer* server_ = nullptr;
  CAgoraEngineHolder* holder_ = nullptr;
  OwnerWindow owner_;
  testsupport::TempDir log_;
};

}  // namespace dlgtest
