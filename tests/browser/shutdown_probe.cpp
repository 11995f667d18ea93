// A program that starts and ends the way Brivane does, with browsers still busy: the
// graphics choice, the toolkit, the engine and a browser window on an address given on
// the command line (one that never answers keeps the page loading), optionally a second
// browser in a window of its own beside it ("two"), or as many browsers as the page opens ("any");
// once they are there the window goes, the loop ends, then the engine shuts down and the toolkit
// terminates. "draw" shows the page a while and then says, on standard error, the colour the X
// server shows at the middle of the browser ("drawn: #rrggbb"), which GL libraries are mapped
// ("gl mapped: ...") and how many threads of Mesa's software rasteriser run.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "app/browser_setup.h"
#include "cef/browser_window.h"
#include "cef/cef_browser_event_handler.h"
#include "platform/os/messages.h"
#include "platform/ui/ui.h"
#include "tests/support/own_process.h"

namespace {

// Mesa mapped into this process: its GLX, its drivers, its LLVM.
std::string GlMapped() {
  std::string found;
  for (const char* part : {"libLLVM", "_dri.so", "libgallium", "libGLX_mesa"})
    if (testsupport::Mapped(part)) found += std::string(found.empty() ? "" : " ") + part;
  return found.empty() ? "none" : found;
}

// The colour the X server shows at the middle of the browser's view.
std::string DrawnColour(HWND window) {
  auto* top = qobject_cast<QWidget*>(os::NativeObject(window));
  QWidget* view = top ? top->findChild<QWidget*>(QStringLiteral("CefBrowserView")) : nullptr;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!view || !screen) return "none";
  const QPoint middle = view->mapToGlobal(view->rect().center());
  const QImage shot = screen->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage();
  if (shot.isNull()) return "none";
  return shot.pixelColor(0, 0).name().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: browser_shutdown_probe URL one|two|any|draw\n", stderr);
    return 2;
  }
  const std::string url = argv[1], mode = argv[2];
  BrowserPrepareGraphics();
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  if (BrowserExecuteProcess(argc, argv) >= 0) return 3;
  if (!BrowserInitialize(argc, argv)) return 4;
  {
    CefRefPtr<CCefBrowserEventHandler> handler(new CCefBrowserEventHandler);
    auto* window = new CBrowserWindow(handler, 1);
    window->Create(nullptr, "CommentBrowserWindow", UI_DIALOG_STYLE, 0, 0, 0, 400, 400);
    window->ShowWindow(true, false);
    window->CreateBrowser(url);
    // "two": a second browser on the address, in a window of its own (as a pop-up has),
    // with a client of its own. The window goes once the browsers are there and busy
    // (bounded).
    CefRefPtr<CCefBrowserEventHandler> second(new CCefBrowserEventHandler);
    if (mode == "two")
      CefBrowserHost::CreateBrowser(CefWindowInfo{}, second, url, CefBrowserSettings{},
                                    CefRequestContext::GetGlobalContext());
    const int wanted = mode == "two" ? 2 : mode == "any" ? 0 : 1;
    const int lastTurn = mode == "draw" ? 40 : 20;
    int turns = 0;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [=]() mutable {
      ++turns;
      const int open = handler->BrowserCount() + second->BrowserCount();
      const bool there = wanted == 0 ? open > 0 : open == wanted;
      if ((there && turns >= lastTurn) || turns >= 200) {
        poll->stop();
        // On standard error, where the engine writes too.
        std::fprintf(stderr, "browsers open at the end: %d\n", open);
        if (mode == "draw")
          std::fprintf(stderr, "drawn: %s\ngl mapped: %s\nrasteriser threads: %d\n",
                       DrawnColour(window->GetHWND()).c_str(), GlMapped().c_str(),
                       testsupport::ThreadsNamed("llvmpipe"));
        window->DestroyWindow();  // deletes it
        PostQuitMessage(0);
      }
    });
    poll->start(100);
    ui::CPaintManagerUI::MessageLoop();
  }
  BrowserShutdown();
  ui::CPaintManagerUI::Term();
  return 0;
}
