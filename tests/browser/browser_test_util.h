// Helpers of the browser tests: pumping the UI thread with a bound, a recording handler,
// a window to host browsers, a local server that accepts and never answers, and the
// count of processes a test's browser engine left behind.
#pragma once
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cef/browser_window.h"
#include "cef/cef_browser_event_handler.h"
#include "platform/cef/cef_app.h"
#include "platform/os/messages.h"
#include "tests/support/event_pump.h"

namespace browsertest {

using testsupport::Pump;
using testsupport::PumpUntil;

struct LoadError {
  int code;
  std::string text;
  std::string url;
};

// The program's handler, with what it was told written down.
class RecordingHandler : public CCefBrowserEventHandler {
 public:
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int errorCode,
                   const std::string& errorText, const std::string& failedUrl) override {
    errors.push_back({errorCode, errorText, failedUrl});
    CCefBrowserEventHandler::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
  }
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    ++loadsStarted;
    CCefBrowserEventHandler::OnLoadStart(browser, frame);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
    ++loadsEnded;
    CCefBrowserEventHandler::OnLoadEnd(browser, frame, status);
  }
  // With allowPopups the engine opens the pop-ups the user asks for in windows of their
  // own (the layer's default), in place of the program's rule that a page opens none.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const std::string& targetUrl, bool userGesture) override {
    popupsAsked.push_back(targetUrl);
    if (allowPopups) return false;
    return CCefBrowserEventHandler::OnBeforePopup(browser, frame, targetUrl, userGesture);
  }
  std::vector<LoadError> errors;
  std::vector<std::string> popupsAsked;
  bool allowPopups = false;
  int loadsStarted = 0;
  int loadsEnded = 0;
};

inline QWidget* Widget(HWND hwnd) { return qobject_cast<QWidget*>(os::NativeObject(hwnd)); }

inline std::string WindowTitle(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  return w ? w->windowTitle().toStdString() : std::string();
}

// A real click of the user in the middle of a browser's page (or at `at` in its view).
inline void ClickPage(CefRefPtr<CefBrowser> browser, QPoint at = QPoint(-1, -1)) {
  QWidget* view = Widget(browser->GetHost()->GetWindowHandle());
  if (!view) return;
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  if (at.x() < 0) at = QPoint(target->width() / 2, target->height() / 2);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
}

// The document's text, waited for.
inline std::string FrameText(CefRefPtr<CefBrowser> browser) {
  std::string text;
  bool done = false;
  browser->GetMainFrame()->GetText([&](const std::string& t) {
    text = t;
    done = true;
  });
  PumpUntil([&] { return done; }, 10000);
  return text;
}

// A top-level window of the toolkit (the browser window's own layout) holding browsers.
inline CBrowserWindow* OpenBrowserWindow(CefRefPtr<CCefBrowserEventHandler> handler, int mode,
                                         int width = 420, int height = 520) {
  auto* window = new CBrowserWindow(handler, mode);
  window->Create(nullptr, "CommentBrowserWindow", UI_DIALOG_STYLE, 0, 40, 40, width, height);
  window->ShowWindow(true, false);
  return window;
}

// Accepts connections on 127.0.0.1 (on `port`, or a free one) and sends `answer` once a
// request came in; without an answer it never answers (a load that stays pending).
class CannedServer {
 public:
  explicit CannedServer(std::string answer = {}, int port = 0) : answer_(std::move(answer)) {
    server_.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        held_.push_back(s);
        if (answer_.empty()) continue;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          s->readAll();
          s->write(answer_.data(), static_cast<qint64>(answer_.size()));
          s->disconnectFromHost();
        });
      }
    });
  }
  int port() const { return server_.serverPort(); }
  int connections() const { return static_cast<int>(held_.size()); }

 private:
  std::string answer_;
  QTcpServer server_;
  std::vector<QTcpSocket*> held_;  // owned by the server
};

// Processes of the probe and of the engine whose environment holds `marker` (Qt
// WebEngine's helpers inherit it).
inline int ProcessesMarked(const std::string& marker) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == getpid()) continue;
    std::ifstream env("/proc/" + name + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    if (text.find(marker) == std::string::npos) continue;
    std::ifstream cmd("/proc/" + name + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (line.find("QtWebEngineProcess") != std::string::npos ||
        line.find("browser_shutdown_probe") != std::string::npos)
      ++count;
  }
  return count;
}

}  // namespace browsertest
