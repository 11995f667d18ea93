/*
 * Hosts a CLiveWindow alone in a bare window. ShowStage points the ui library at the skin, writes
 * a one-element layout to a temporary file and creates Host from it; while that layout is built,
 * the library asks Host for the LiveWindow control and Host keeps the pointer for ShowStage to
 * return.
 */
#include "stage_host.h"

#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/live_window.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_internal.h"

namespace bench {

namespace {

constexpr int kWidth = 1280, kHeight = 720;

class Host : public ui::WindowImplBase {
 public:
  explicit Host(std::string layout) : layout_(std::move(layout)) {}
  std::string GetWindowClassName() const override { return "BenchHost"; }
  std::string GetSkinFile() override { return layout_; }
  ui::CControlUI* CreateCustomControl(const std::string& name) override {
    if (!ui::EqualsNoCase(name, "LiveWindow")) return nullptr;
    live = new CLiveWindow;
    live->Create(GetHWND(), "LiveWindow", UI_CHILD_STYLE, 0, 0, 0, kWidth, kHeight);
    return live;
  }
  // Stays null when the layout produced no LiveWindow; ShowStage checks it before using the stage.
  CLiveWindow* live = nullptr;

 private:
  std::string layout_;
};

}  // namespace

CLiveWindow* ShowStage(int argc, char** argv) {
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(QCoreApplication::applicationDirPath().toStdString() +
                                       "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  // The host's layout, read once while the window is made.
  const std::string layout = (std::filesystem::temp_directory_path() /
                              ("bench-stage-host-" + std::to_string(getpid()) + ".xml"))
                                 .string();
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before Create reads it.
  std::ofstream(layout) << "<Window size=\"1280,720\"><LiveWindow name=\"liveWindow\"/></Window>";
  auto* host = new Host(layout);
  host->Create(nullptr, "bench", 0, 0, 0, 0, kWidth, kHeight);
  host->ShowWindow(true, false);
  std::filesystem::remove(layout);
  CLiveWindow* live = host->live;
  if (!live) return nullptr;
  ::MoveWindow(live->GetHWND(), 0, 0, kWidth, kHeight, TRUE);
  live->SetLiveInfo({"急性心肌梗死的早期识别与规范化救治", "王建华", "主任医师 · 心血管内科",
                     "<p>胸痛患者的快速评估与再灌注治疗时机。</p>"});
  return live;
}

}  // namespace bench
