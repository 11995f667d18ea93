// Message boxes look like the skin's dialogs (white body, blue default button) and still
// answer with the button pressed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"

namespace {

// Opens modal message boxes and answers them from a timer, because ui::MessageBox() returns only
// once its box is closed. AnswerWhenShown() must therefore be scheduled before the call; inside
// the box's event loop it fills a Seen with texts and pixel colours, then clicks. The test
// compares the returned id and the Seen with its table.
struct Seen {
  QRgb body = 0, defaultButton = 0, otherButton = 0;
  QString caption, text;
};

// Waits for the box to show, reads its colours and presses the button with `press`.
void AnswerWhenShown(const QString& press, Seen& seen, int triesLeft = 200) {
  // Tries again every 10 ms, about two seconds in all. seen is held by reference and must outlive
  // the attempts.
  QTimer::singleShot(10, [press, &seen, triesLeft] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      if (triesLeft > 0) AnswerWhenShown(press, seen, triesLeft - 1);
      return;
    }
    const QImage picture = box->grab().toImage();
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.body = picture.pixel(2, 2);
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      // Six pixels in at half height lies within the border and left of the caption.
      const QPoint inside = b->mapTo(box, QPoint(6, b->height() / 2));
      const QRgb colour = picture.pixel(inside);
      if (box->defaultButton() == b)
        seen.defaultButton = colour;
      else
        seen.otherButton = colour;
      if (b->text() == press) target = b;
    }
    // Clicked last, because it closes the box whose buttons the loop reads.
    if (target) target->click();
  });
}

TEST(MessageBoxLook, SkinColoursAndTheSameAnswers) {
  std::optional<std::string> hook;
  // Copied, since unsetenv() may invalidate the pointer. With the variable set, the box could
  // answer itself.
  if (const char* v = std::getenv("BRV_UI_MESSAGEBOX")) hook = v;
  unsetenv("BRV_UI_MESSAGEBOX");
  struct Case {
    UINT flags;
    const char* press;
    int answer;
  };
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION, "否", IDNO}, {MB_YESNO, "是", IDYES},
      {MB_OKCANCEL, "取消", IDCANCEL},          {MB_OKCANCEL | MB_ICONWARNING, "确定", IDOK},
      {MB_OK | MB_ICONERROR, "确定", IDOK},
  };
  for (const Case& c : cases) {
    Seen seen;
    AnswerWhenShown(QString::fromUtf8(c.press), seen);
    EXPECT_EQ(ui::MessageBox(nullptr, "检测到直播可能已中断", "提示", c.flags), c.answer)
        << c.press;
    EXPECT_EQ(seen.caption.toStdString(), "提示");
    EXPECT_EQ(seen.text.toStdString(), "检测到直播可能已中断");
    EXPECT_EQ(QColor(seen.body).name().toStdString(), "#ffffff") << c.press;
    EXPECT_EQ(QColor(seen.defaultButton).name().toStdString(), "#2f80ed") << c.press;
    // The low four bits select the buttons; MB_OK has no second one to check.
    if ((c.flags & 0xF) != MB_OK) {
      EXPECT_EQ(QColor(seen.otherButton).name().toStdString(), "#ffffff") << c.press;
    }
  }
  if (hook) setenv("BRV_UI_MESSAGEBOX", hook->c_str(), 1);
}

}  // namespace
