// The system's message box and open-file dialog.
//
// For unattended runs (tests, demos) two environment variables stand in for the user:
//   BRV_UI_MESSAGEBOX=ok|yes|no  boxes are not shown; each is written to standard
//                                error as "messagebox: <caption>: <text>" and answered
//                                (OK boxes with IDOK, Yes/No boxes with the given word).
//   BRV_UI_OPEN_FILE=<path>      the open-file dialog is not shown and returns that
//                                path when the file exists, "" otherwise.
#pragma once
#include <string>

#include "platform/ui/ui_types.h"

class QWidget;

namespace ui {

// Gives a Qt dialog (a message box, a web page's alert) the look of the program's own
// dialogs: a white body, dark text, buttons drawn as the skin draws them (the default
// one filled blue). UI thread.
void StyleAsDialog(QWidget* dialog);

// flags: MB_OK, MB_OKCANCEL or MB_YESNO, an MB_ICON* value, MB_SYSTEMMODAL (shown
// above every window). Returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags = MB_OK);

// A file that exists, or "" when the user cancelled. filter: "PDF文件 (*.pdf)" (a
// description holding its patterns), or "description|patterns".
std::string OpenFileDialog(HWND owner, const std::string& title, const std::string& filter);

}  // namespace ui
