#include "app/startup.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_setup.h"
#include "app/custom_controls.h"
#include "app/rtc_setup.h"
#include "app/second_start.h"
#include "app/shutdown_signals.h"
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
// A signal ends the program by then, whatever is still waiting (the leaving calls have
// deadlines of their own, well inside it).
constexpr auto kSignalDeadline = std::chrono::milliseconds(5800);

// The live room while its window exists.
CMainFrame* g_room = nullptr;
bool g_signalled = false;

// After a signal the program ends by kSignalDeadline even if shutdown hangs.
void StartSignalDeadline() {
  std::thread([] {
    std::this_thread::sleep_for(kSignalDeadline);
    VLOG()->error("结束程序超时,强制退出");
    VLOG()->flush();
    std::_Exit(0);
  }).detach();
}

// A shutdown, Ctrl+C or a closed session: the lecture ends as 离开直播 would, without
// asking; before the live room every window and loop just ends.
void EndOnSignal(int signal) {
  if (g_signalled) return;  // already ending
  g_signalled = true;
  VLOG()->info("收到信号{},结束程序", signal);
  StartSignalDeadline();
  if (g_room && os::IsWindow(g_room->GetHWND()))
    g_room->LeaveWithoutAsking();
  else
    QCoreApplication::exit(0);
}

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
    // The running one comes to the front (and signs in with a live code); only when it
    // cannot be reached is the speaker asked to close it.
    if (HandToRunningInstance(kMutexName, FirstArgument(args))) {
      instanceLock.reset();
      return 0;
    }
    ui::MessageBox(nullptr, "检测到Vistrel正在运行中，请先关闭正在运行的程序", "提示", MB_OK);
    instanceLock.reset();
    return 0;
  }

  ListenForSecondStarts(kMutexName);

  const int level = PrepareSettingsDocument();
  ReportUserFiles(applog::Open(level, build_config::kVersion));

  const CShutdownSignals shutdownSignals(EndOnSignal);
  if (!shutdownSignals.ok()) VLOG()->warn("无法接收结束信号");

  if (RunUpdateCheck() || g_signalled) return 0;

  for (size_t i = 0; i < args.size(); ++i)
    VLOG()->info("{}", i == 0 ? args[i] : MaskedArgument(args[i]));
  if (!SignIn(FirstArgument(args)) || g_signalled) {
    BrowserShutdown();
    return 0;
  }

  CreateRtcEngine(ChooseRtcAppId(LiveSettings::Load().server));

  auto* frame = new CMainFrame();
  frame->Create(nullptr, "Brivane", kMainFrameStyle, 0, 0, 0, 1305, 744);
  frame->CenterWindow();
  frame->ShowWindow(true);
  frame->SetFocus();
  g_room = frame;
  SecondStartsGoToRoom(frame->GetHWND());

  ui::CPaintManagerUI::MessageLoop();
  SecondStartsGoToRoom(nullptr);

  g_room = nullptr;
  BrowserShutdown();
  delete frame;
  ui::CPaintManagerUI::Term();
  applog::Close();
  return 0;
}
