#include "app/startup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/browser_setup.h"
#include "app/custom_controls.h"
#include "app/rtc_setup.h"
#include "app/sign_in.h"
#include "app/startup_files.h"
#include "app/update_check.h"
#include "base/command_line.h"
#include "base/file_locations.h"
#include "base/live_settings.h"
#include "base/log.h"
#include "base/settings_prepare.h"
#include "build_config.h"
#include "platform/os/process.h"
#include "platform/os/single_instance.h"
#include "platform/ui/ui.h"
#include "room/main_frame.h"

namespace {

constexpr const char* kMutexName = "tq_vistrel_mutex";
constexpr unsigned kMainFrameStyle = 0x100;

}  // namespace

int RunBrivane(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // Before the application object: without a GPU no GL is loaded at all.
  BrowserPrepareGraphics();
  // The toolkit, its skin and the controls that layouts may name.
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(locations::SkinFolder());
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  RegisterCustomControls();

  const int subprocess = BrowserExecuteProcess(argc, argv);
  if (subprocess >= 0) return subprocess;
  if (!BrowserInitialize(argc, argv)) {
    std::fputs(" CefInitialize error \n", stdout);
    std::fflush(stdout);
  }

  // Held for the life of the process; the system frees it when the process ends.
  static std::unique_ptr<os::NamedMutex> instanceLock;
  instanceLock = std::make_unique<os::NamedMutex>(kMutexName);
  if (instanceLock->alreadyExists()) {
    ui::MessageBox(nullptr, "检测到Vistrel正在运行中，请先关闭正在运行的程序", "提示", MB_OK);
    instanceLock.reset();
    return 0;
  }

  const int level = PrepareSettingsDocument();
  ReportUserFiles(applog::Open(level, build_config::kVersion));

  if (RunUpdateCheck()) return 0;

  for (size_t i = 0; i < args.size(); ++i)
    VLOG()->info("{}", i == 0 ? args[i] : MaskedArgument(args[i]));
  if (!SignIn(FirstArgument(args))) {
    BrowserShutdown();
    return 0;
  }

  CreateRtcEngine(ChooseRtcAppId(LiveSettings::Load().server));

  auto* frame = new CMainFrame();
  frame->Create(nullptr, "Brivane", kMainFrameStyle, 0, 0, 0, 1305, 744);
  frame->CenterWindow();
  frame->ShowWindow(true);
  frame->SetFocus();

  ui::CPaintManagerUI::MessageLoop();

  BrowserShutdown();
  delete frame;
  ui::CPaintManagerUI::Term();
  applog::Close();
  return 0;
}
