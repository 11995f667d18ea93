// What a page may show or ask beyond its own area: its alert box, and whether the user
// just clicked or typed in a browser (a page's request then counts as the user's).
//
// UI thread only. The alert is owned by the browser's view (a window of its own, transient
// for the view's window) and deletes itself when closed.
#pragma once
#include <QString>
#include <QUrl>

class QWidget;

namespace brvcef {

// The text an alert shows: at most kCefAlertMaxChars characters of `text`, with a note of
// how many were left out.
QString AlertText(const QString& text);

// Shows the page's alert inside `view`'s area on the screen, at most its size, saying that
// it comes from the page of `origin`. Null (nothing shown) when the view has no room for
// a box on the screen.
QWidget* ShowPageAlert(QWidget* view, const QUrl& origin, const QString& text);

// Starts watching the user's input (once per process): clicks and key presses on `view`
// and its children are stamped on it.
void WatchUserInput(QWidget* view);
// The user clicked or typed in `view` within the last kCefUserGestureMs.
bool UserActedJustNow(const QWidget* view);

}  // namespace brvcef
