/*
 * Turns message box and file requests into modal Qt dialogs, and the user's choice back into an ID
 * code or a path. Each entry point looks at its environment variable first and may return without
 * opening a window. Otherwise the owner handle is resolved to a top-level Qt widget, which becomes
 * the dialog's parent and is also handed to a FocusReturn object that lives until the function
 * returns. Both functions block until there is an answer.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "platform/os/messages.h"
#include "platform/ui/focus_return.h"

namespace ui {
namespace {

// The handle of a child gives its top-level window, so the dialog belongs to the whole window. A
// null handle, or one that stands for no QWidget, gives null and the dialog has no parent.
QWidget* OwnerWidget(HWND owner) {
  if (!owner) return nullptr;
  auto* w = qobject_cast<QWidget*>(os::NativeObject(owner));
  return w ? w->window() : nullptr;
}

// Null gives "". The cast to unsigned char matters: a negative char passed to tolower is undefined
// behaviour.
std::string Lower(const char* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
  return out;
}

// The skin's palette (its dialogs' layouts): body, text, border, the blue of the primary
// buttons with its hover and pressed shades.
const char kDialogStyle[] = R"(
QDialog { background: #FFFFFF; }
QDialog QLabel { color: #1F2937; }
QDialog QPushButton {
  min-width: 72px; min-height: 30px; padding: 0 14px; border-radius: 6px;
  border: 1px solid #2F80ED; background: #FFFFFF; color: #2F80ED; font-weight: bold;
}
QDialog QPushButton:hover { background: #EEF5FE; }
QDialog QPushButton:pressed { background: #DCEBFB; }
QDialog QPushButton:default { background: #2F80ED; color: #FFFFFF; }
QDialog QPushButton:default:hover { background: #4C93F0; border-color: #4C93F0; }
QDialog QPushButton:default:pressed { background: #1F6FD6; border-color: #1F6FD6; }
QDialog QPushButton:focus { outline: none; }
)";

}  // namespace

void StyleAsDialog(QWidget* dialog) {
  if (!dialog) return;
  dialog->setStyleSheet(QString::fromLatin1(kDialogStyle));
  dialog->setAutoFillBackground(true);
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  // The low four bits choose the buttons and the next four the icon: 0x24 splits into kind 0x4 and
  // icon 0x20.
  const UINT kind = flags & 0xF;
  // A variable that is set but empty counts as unset, and the real box is shown.
  if (const char* answer = std::getenv("BRV_UI_MESSAGEBOX"); answer && *answer) {
    std::fprintf(stderr, "messagebox: %s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    std::string a = Lower(answer);
    // Only "no", in any case, refuses here; every other word gives IDYES. An OK/Cancel box also
    // takes "cancel" as a refusal.
    if (kind == MB_YESNO) return a == "no" ? IDNO : IDYES;
    if (kind == MB_OKCANCEL) return a == "no" || a == "cancel" ? IDCANCEL : IDOK;
    return IDOK;
  }
  // Widgets need a QApplication. Without one the text goes to standard error and the answer is the
  // refusing one wherever there is a choice.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "messagebox: %s: %s\n", caption.c_str(), text.c_str());
    return kind == MB_YESNO ? IDNO : (kind == MB_OKCANCEL ? IDCANCEL : IDOK);
  }

  // Must stay declared before `box`: locals are destroyed in reverse order.
  FocusReturn back(OwnerWidget(owner));  // after the box is gone
  QMessageBox box(OwnerWidget(owner));
  StyleAsDialog(&box);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  if (kind == MB_YESNO) {
    yes = box.addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
    no = box.addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Escape and closing the window count as this button, so dismissing the box answers IDNO.
    box.setEscapeButton(no);
  } else {
    ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    if (kind == MB_OKCANCEL) {
      cancel = box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
      box.setEscapeButton(cancel);
    } else {
      box.setEscapeButton(ok);
    }
  }
  box.setWindowModality(Qt::ApplicationModal);
  // Set before exec(), because changing the window flags of a widget already on screen hides it.
  if (flags & (MB_SYSTEMMODAL | MB_TOPMOST)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Whatever is not the accepting button, a null clickedButton() included, counts as a refusal.
  if (kind == MB_YESNO) return clicked == yes ? IDYES : IDNO;
  if (kind == MB_OKCANCEL) return clicked == ok ? IDOK : IDCANCEL;
  return IDOK;
}

std::string OpenFileDialog(HWND owner, const std::string& title, const std::string& filter) {
  // Being set is enough here, even with an empty value, which acts like a cancelled dialog. A
  // relative path comes back absolute.
  if (const char* path = std::getenv("BRV_UI_OPEN_FILE"); path) {
    QFileInfo info(QString::fromUtf8(path));
    return info.isFile() ? info.absoluteFilePath().toStdString() : std::string();
  }
  QString f = QString::fromStdString(filter);
  int bar = f.indexOf('|');
  // Qt wants the patterns in parentheses, separated by spaces: "Text|*.txt;*.log" becomes "Text
  // (*.txt *.log)". A description that already has a "(" is used alone and the part after the bar
  // is dropped.
  if (bar >= 0) {
    QString description = f.left(bar), patterns = f.mid(bar + 1).replace(';', ' ');
    f = description.contains('(') ? description : description + " (" + patterns + ")";
  }
  FocusReturn back(OwnerWidget(owner));
  QString chosen =
      QFileDialog::getOpenFileName(OwnerWidget(owner), QString::fromStdString(title), QString(), f);
  if (chosen.isEmpty() || !QFileInfo(chosen).isFile()) return {};
  return chosen.toStdString();
}

}  // namespace ui
