// One live room in the test process: a folder of its own with "Live.json", the log and a
// copy of the skin (the room writes the QR picture into the skin folder), nginx with the RTMP
// module, the platform simulator handing out that nginx's addresses, the process's RTC engine, and
// message boxes answered and recorded.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "base/json_config.h"
#include "base/log.h"
#include "platform/http/http_request.h"
#include "platform/os/codepage.h"
#include "room/main_frame.h"
#include "rtc/agora_engine_holder.h"
#include "tests/room/room_fixture.h"
#include "tests/room/window_script.h"
#include "tests/support/platform_sim.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"

namespace roomtest {

// Standard error into a file while it lives (message boxes are written there).
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string Text() const {
    std::fflush(stderr);
    return testsupport::ReadFile(file_);
  }

 private:
  std::string file_;
  int saved_ = -1;
};

class RoomHarness {
 public:
  // `withServer`: start nginx (the simulator's addresses point at it either way).
  explicit RoomHarness(bool withServer = true, const nlohmann::json& fixture = RoomFixture()) {
    if (withServer) started_ = nginx_.Start();
    const int port = withServer ? nginx_.port() : testsupport::FreeLoopbackPort();
    rtmpBase_ = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
    sim_ = std::make_unique<testsupport::PlatformSim>(
        fixture, std::vector<std::string>{"--rtmp-base", rtmpBase_});
    dir_ = std::make_unique<testsupport::TempDir>(true);
    sharedSkin_ = ui::CPaintManagerUI::GetResourcePath();
    std::error_code ec;
    std::filesystem::copy(sharedSkin_, dir_->file("skin"), std::filesystem::copy_options::recursive,
                          ec);
    if (!ec) ui::CPaintManagerUI::SetResourcePath(dir_->file("skin"));
    setenv("BRV_UI_MESSAGEBOX", "ok", 1);
    boxes_ = std::make_unique<StderrCapture>(dir_->file("stderr.txt"));
    applog::Open(1, "1.08.0106", dir_->file("vistrel.log"));
    static bool engine = false;
    if (!engine) {
      engine = true;
      CAgoraEngineHolder::Instance("0123456789abcdef0123456789abcdef");
    }
  }
  ~RoomHarness() {
    CloseRoom();
    applog::Close();
    boxes_.reset();
    ui::CPaintManagerUI::SetResourcePath(sharedSkin_);
    dir_.reset();
  }

  bool ok() const {
    return (started_ || !nginx_.port()) && sim_->ok() &&
           ui::CPaintManagerUI::GetResourcePath() != sharedSkin_;
  }
  std::string Why() const { return sim_->output(); }

  // Signs in as start-up does: the meeting record stored, the stream addresses emptied.
  void SignIn(const std::string& code = "246810") {
    code_ = code;
    nlohmann::json doc;
    CJsonConfig::GetInstance()->Load(doc);
    doc["common"]["server"] = sim_->address();
    CJsonConfig::GetInstance()->Save(doc);
    std::string error;
    ASSERT_TRUE(CQuorvelBusiness().LiveCodeQuery(code, error)) << error;
    CJsonConfig::GetInstance()->Load(doc);
    doc["common"]["livecode"] = code;
    for (const char* key :
         {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
      doc["stream"][key] = "";
    CJsonConfig::GetInstance()->Save(doc);
  }

  CMainFrame* OpenRoom(const RoomTimings& timings = {}) {
    CMainFrame::SetTimings(timings);
    frame_ = new CMainFrame();
    frame_->Create(nullptr, "Brivane", 0x100, 0, 0, 0, 1305, 744);
    frame_->ShowWindow(true);
    hwnd_ = frame_->GetHWND();
    // A QR dialog that no script of the test takes is closed, so no wait hangs in it.
    qrCloser_ = std::make_unique<QTimer>();
    // It gets a whole period first, for the test's own script.
    QObject::connect(qrCloser_.get(), &QTimer::timeout, [seen = HWND{}]() mutable {
      ui::WindowImplBase* qr = FindWindow("CQrTestLiveWindow");
      if (qr && qr->GetHWND() == seen) qr->Close(IDOK);
      seen = qr ? qr->GetHWND() : nullptr;
    });
    qrCloser_->start(600);
    PumpUntil([] { return false; }, 300);
    return frame_;
  }
  void CloseRoom() {
    qrCloser_.reset();
    if (!frame_) return;
    if (os::IsWindow(hwnd_)) frame_->DestroyWindow();
    delete frame_;
    frame_ = nullptr;
  }
  bool RoomOpen() const { return os::IsWindow(hwnd_); }

  // Replaces the answers of the signed-in code while the simulator runs ({} gives back the
  // fixture's).
  bool SetAnswers(const nlohmann::json& answers) const {
    http::Request r("127.0.0.1", sim_->port(), http::Timeouts{5, 5, 10});
    if (!r.SetTarget("/sim/answers/" + code_)) return false;
    r.SetHeader("Content-Type", "application/json");
    r.SetPost(answers.dump());
    r.Perform();
    return r.response().status == 200;
  }

  CMainFrame* frame() const { return frame_; }
  testsupport::PlatformSim& sim() { return *sim_; }
  testsupport::RtmpServer& nginx() { return nginx_; }
  const std::string& code() const { return code_; }
  std::vector<std::string> Calls() const { return roomtest::Calls(*sim_, code_); }
  std::string Boxes() const { return boxes_->Text(); }
  std::string Log() const {
    return os::Cp936ToUtf8(testsupport::ReadFile(dir_->file("vistrel.log")));
  }
  std::string Stream(const char* key) const {
    nlohmann::json doc;
    CJsonConfig::GetInstance()->Load(doc);
    return JsonString(doc, "stream", key);
  }
  std::string Url(const std::string& name) const { return rtmpBase_ + "/" + name; }
  const std::string& folder() const { return dir_->path(); }

  ui::CLabelUI* Label(const char* name) const { return frame_->FindControl<ui::CLabelUI>(name); }
  std::string Text(const char* name) const {
    auto* c = frame_->FindControl(name);
    return c ? c->GetText() : "<missing " + std::string(name) + ">";
  }
  DWORD Colour(const char* name) const {
    auto* c = frame_->FindControl(name);
    return c ? (c->GetTextColor() & 0xFFFFFF) : 0xDEAD;
  }
  int Page() const {
    auto* tab = frame_->FindControl<ui::CTabLayoutUI>("tabControlLayout");
    return tab ? tab->GetCurSel() : -1;
  }
  bool Click(const char* control) { return roomtest::Click(frame_, control); }
  // Occurrences of `text` in the log.
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  testsupport::RtmpServer nginx_{BRV_SOURCE_DIR};
  bool started_ = false;
  std::string rtmpBase_;
  std::unique_ptr<testsupport::PlatformSim> sim_;
  std::unique_ptr<testsupport::TempDir> dir_;
  std::string sharedSkin_;  // the skin folder before the room's own
  std::unique_ptr<StderrCapture> boxes_;
  CMainFrame* frame_ = nullptr;
  HWND hwnd_ = nullptr;
  std::string code_;
  std::unique_ptr<QTimer> qrCloser_;
};

}  // namespace roomtest
