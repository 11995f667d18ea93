/*
 * Tells web addresses from others by parsing them, and starts the desktop's opener for web ones.
 * The public functions share Parse and IsWeb, so text that fails strict parsing is refused by
 * each.
 */
#include "cef/desktop_browser.h"

#include <QString>
#include <QUrl>

#include "base/log.h"
#include "platform/os/masked_text.h"
#include "platform/os/process.h"

namespace {

QUrl Parse(const std::string& url) { return QUrl(QString::fromStdString(url), QUrl::StrictMode); }

bool IsWeb(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
         !url.host().isEmpty();
}

}  // namespace

bool IsWebAddress(const std::string& url) { return IsWeb(Parse(url)); }

bool SameOrigin(const std::string& a, const std::string& b) {
  const QUrl x = Parse(a), y = Parse(b);
  // Two equal addresses that are not web addresses still give false.
  if (!IsWeb(x) || !IsWeb(y)) return false;
  const int defaultPort = x.scheme() == "https" ? 443 : 80;
  return x.scheme() == y.scheme() && x.host() == y.host() &&
         x.port(defaultPort) == y.port(y.scheme() == "https" ? 443 : 80);
}

bool OpenInDesktopBrowser(const std::string& url) {
  const QUrl parsed = Parse(url);
  if (!IsWeb(parsed)) return false;
  // The parsed address is written out again in encoded form. It begins with its scheme, so the
  // opener cannot take it for an option.
  const std::string address = parsed.toString(QUrl::FullyEncoded).toStdString();
  const bool started = os::StartProcess("xdg-open", {address}) > 0;
  if (!started)
    VLOG()->warn("the desktop's browser cannot be started for {}", os::MaskedUrl(address));
  return started;
}
