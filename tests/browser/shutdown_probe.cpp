// A program that ends the way Brivane ends, with browsers still busy: the toolkit, the
// engine and a browser window on an address given on the command line (one that never
// answers keeps the page loading), optionally a pop-up beside it ("two"), or as many
// browsers as the page opens ("any"); once they are there the window goes, the loop ends,
// then the engine shuts down and the toolkit terminates.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/browser_setup.h"
#include "cef/browser_window.h"
#include "cef/cef_browser_event_handler.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: browser_shutdown_probe URL one|two|any\n", stderr);
    return 2;
  }
  const std::string url = argv[1], mode = argv[2];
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
    window->CreateBrowser(mode == "two" ? "about:blank" : url);
    // "two": once the browser exists its page opens a pop-up on the address, then loads
    // the address itself. The window goes once the browsers are there and busy (bounded).
    const int wanted = mode == "two" ? 2 : mode == "any" ? 0 : 1;
    bool asked = false;
    int turns = 0;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [=]() mutable {
      ++turns;
      CefRefPtr<CefBrowser> b = handler->GetBrowser(window->GetBrowserId());
      if (b && wanted == 2 && !asked) {
        asked = true;
        b->GetMainFrame()->LoadString(
            "<script>window.open('" + url + "', 'p'); location.href = '" + url + "';</script>",
            "http://127.0.0.1/");
      }
      const bool there =
          wanted == 0 ? handler->BrowserCount() > 0 : handler->BrowserCount() == wanted;
      if ((there && turns >= 20) || turns >= 200) {
        poll->stop();
        // On standard error, where the engine writes too.
        std::fprintf(stderr, "browsers open at the end: %d\n", handler->BrowserCount());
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
