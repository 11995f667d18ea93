// The updater window: texts by type, the translation, the drag strip, the restart.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/tree.h"
#include "updater/frameless_helper.h"
#include "updater/progress_widget.h"
#include "updater/resources.h"
#include "updater/shadow_widget.h"

using parvex::ProgressWidget;
using testsupport::TempDir;
using namespace updatertest;

namespace {

// Tests on this fixture see the Chinese texts, while the plain Window tests expect the source
// texts. The translator is installed on the application, which all tests share, so TearDown has to
// take it out again.
class Chinese : public ::testing::Test {
 protected:
  void SetUp() override {
    // The translation is read from a ":/" path, so the resources have to be registered before
    // load() can find it.
    parvex::LoadResources();
    ASSERT_TRUE(translator_.load(":/language/chinese"));
    QApplication::installTranslator(&translator_);
  }
  void TearDown() override { QApplication::removeTranslator(&translator_); }
  QTranslator translator_;
};

// sendEvent delivers the event before it returns, so a test can check the window on the next line
// without running the event loop.
void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Presses at `y` in the window and drags 40 px right and down; returns how far it moved.
QPoint Drag(QWidget* w, int y) {
  const QPoint before = w->pos();
  // The path of the drag is fixed in global coordinates. The window moves under the pointer, so
  // each event works out its local position anew from the window's current place; a local position
  // computed once would be wrong after the first move.
  const QPoint start = w->mapToGlobal(QPoint(100, y));
  auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, w->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  // Two moves check that the steps do not add up wrongly: offsets of 20 and then 40 from the press
  // must leave the window 40 px away, not 60.
  send(QEvent::MouseMove, start + QPoint(20, 20), Qt::LeftButton);
  send(QEvent::MouseMove, start + QPoint(40, 40), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPoint(40, 40), Qt::NoButton);
  return w->pos() - before;
}

}  // namespace

// The type is matched exactly, case included: "vistrel" has its own text, but "Vistrel" falls
// through to the same text as "other". The full stop after the first text is part of what is
// expected.
TEST_F(Chinese, CompletionTextByTypeComparedWithCase) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"pellow", "Pellow更新完成."},  {"vistrel", "Vistrel更新完成"}, {"taspin", "Taspin更新完成"},
      {"meeting", "Talmere更新完成"}, {"Vistrel", "Talmere更新完成"}, {"other", "Talmere更新完成"},
  };
  for (const auto& [type, text] : cases)
    EXPECT_EQ(ProgressWidget::completionText(type), text) << type.toStdString();
}

// With no translator installed the type appears as it was passed in, in lower case, within the
// English source text.
TEST(Window, WithoutTheTranslationTheSourceTextsShow) {
  EXPECT_EQ(ProgressWidget::completionText("vistrel"), "vistrel update succeed");
  ProgressWidget w;
  EXPECT_EQ(w.label()->text(), "updating");
}

TEST_F(Chinese, OpensPreparingWithTheButtonHiddenAndTheTimerSet) {
  ProgressWidget w;
  EXPECT_EQ(w.size(), QSize(282, 140));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.label()->text(), "更新准备中，请稍后...");
  EXPECT_EQ(w.restartButton()->text(), "立即体验");
  EXPECT_EQ(w.restartButton()->objectName(), "kqpLoginBtn");
  EXPECT_EQ(w.restartButton()->width(), 150);
  // A child of a window that is not shown reports itself invisible anyway, so the window must be
  // shown first for the next check to prove that the button is hidden.
  w.show();
  EXPECT_FALSE(w.restartButton()->isVisible());

  // The paths need not exist: the test does not run the event loop, so the timer set here cannot
  // fire before the window is destroyed. The test looks at the timer's settings alone.
  w.setUpdateJob("/nonexistent/update", "/nonexistent", "/nonexistent/backup", "/bin/true",
                 "vistrel");
  auto* timer = w.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_EQ(timer->interval(), 4000);
}

// The delay tests set through the environment; anything but 1 to 60000 ms keeps the 4 s.
TEST(ProgressDelay, TheEnvironmentSetsItWithinBoundsAndNothingElseDoes) {
  // A null value stands for an unset variable, which differs from an empty one though both give
  // 4000. The bounds are inclusive, as 1 and 60000 show. A leading space is accepted but a
  // trailing one is not, and a number too large to convert falls back like any other unusable
  // text.
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 4000},
               {"", 4000},
               {"250", 250},
               {"1", 1},
               {"60000", 60000},
               {"0", 4000},
               {"-5", 4000},
               {"60001", 4000},
               {"12ab", 4000},
               {"abc", 4000},
               {" 300", 300},
               {"300 ", 4000},
               {"99999999999999999999", 4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("PARVEX_START_DELAY_MS", c.value, 1);
    else
      unsetenv("PARVEX_START_DELAY_MS");
    EXPECT_EQ(ProgressWidget::delayMs(), c.expected);
  }
  // The environment belongs to the whole process, so a value left behind would change the 4000 ms
  // that another test expects.
  unsetenv("PARVEX_START_DELAY_MS");
}

TEST_F(Chinese, DoneShowsTheTextAndARestartThatStartsTheHostInTheInstallation) {
  TempDir dir;
  const std::string to = dir.path() + "/inst";
  // The new files lie in a folder inside the installation, so source and target share one tree.
  MakeTree(to, {{"a.txt", "old"}, {"update/a.txt", "new"}});
  const std::string host = to + "/host.sh";
  // The script writes to a relative path, so started.txt appears in the installation just when the
  // host was started with that folder as its working directory; its content, from pwd, confirms
  // the same.
  testsupport::WriteFile(host, "#!/bin/sh\npwd > started.txt\n");
  QFile::setPermissions(QString::fromStdString(host),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  ProgressWidget w;
  w.setUpdateJob(QString::fromStdString(to + "/update"), QString::fromStdString(to),
                 QString::fromStdString(to + "/backup"), QString::fromStdString(host), "vistrel");
  w.show();
  // Calling runUpdate() directly skips the start delay. The outcome can be checked as soon as it
  // returns.
  w.runUpdate();
  EXPECT_TRUE(w.succeeded());
  EXPECT_EQ(w.label()->text(), "Vistrel更新完成");
  EXPECT_TRUE(w.restartButton()->isVisible());
  EXPECT_EQ(testsupport::ReadFile(to + "/a.txt"), "new");

  w.restartButton()->click();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  // The host is a process of its own and may still be starting after click() returns, so the test
  // polls for its file instead of reading it once.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return testsupport::ReadFile(to + "/started.txt") == to + "\n"; }, 10000))
      << testsupport::ReadFile(to + "/started.txt");
}

TEST_F(Chinese, AFailedUpdateSaysSoAndRestartsTheOldProgram) {
  TempDir dir;
  const std::string to = dir.path() + "/inst";
  // The update wants a folder z where the installation has a file z, so update/z/b cannot be put
  // in place and the run has to fail.
  MakeTree(to, {{"a.txt", "old"}, {"z", "a file"}, {"update/a.txt", "new"}, {"update/z/b", "x"}});
  ProgressWidget w;
  w.setUpdateJob(QString::fromStdString(to + "/update"), QString::fromStdString(to),
                 QString::fromStdString(to + "/backup"), "/bin/true", "vistrel");
  w.show();
  w.runUpdate();
  EXPECT_FALSE(w.succeeded());
  EXPECT_EQ(w.label()->text(), "更新失败，已恢复原版本");
  EXPECT_TRUE(w.restartButton()->isVisible());
  // Both sides must be as before: the old text is back in the installation and the new file is in
  // the update folder again, so a later attempt would find it there.
  EXPECT_EQ(testsupport::ReadFile(to + "/a.txt"), "old");
  EXPECT_EQ(testsupport::ReadFile(to + "/update/a.txt"), "new");
}

TEST_F(Chinese, AFailedUndoIsNotCalledARestore) {
  TempDir dir;
  const std::string to = dir.path() + "/inst";
  // A killed run's undo that cannot be done: its displaced file's place is now a folder.
  MakeTree(to, {{"a.txt/inside", "x"},
                {"update/a.txt", "new"},
                {"backup/", ""},
                {"backup.journal/undo/1", "old"},
                {"backup.journal/unpack/", ""}});
  // The journal holds one JSON object per line. The begin line names the same three folders that
  // setUpdateJob gets below, and the displace line pairs the original place of a.txt with its
  // saved copy in undo/1.
  testsupport::WriteFile(to + "/backup.journal/journal",
                         "{\"op\":\"begin\",\"from\":\"" + to + "/update\",\"to\":\"" + to +
                             "\",\"backup\":\"" + to +
                             "/backup\"}\n{\"op\":\"displace\",\"path\":\"" + to +
                             "/a.txt\",\"saved\":\"" + to + "/backup.journal/undo/1\"}\n");
  ProgressWidget w;
  w.setUpdateJob(QString::fromStdString(to + "/update"), QString::fromStdString(to),
                 QString::fromStdString(to + "/backup"), "/bin/true", "vistrel");
  w.runUpdate();
  EXPECT_FALSE(w.succeeded());
  // This text differs from the one for a failed update that was rolled back, so the user is not
  // told that the old version is restored when it is not.
  EXPECT_EQ(w.label()->text(), "更新失败，原版本尚未完全恢复");
}

// Rows count from 0, so the strip covers y 0 to 29: a press at 29 still drags and one at 30 does
// not.
TEST(Window, OnlyThePressInTheTop30PixelsDrags) {
  ProgressWidget w;
  w.move(200, 200);
  w.show();
  EXPECT_EQ(Drag(&w, 10), QPoint(40, 40));
  EXPECT_EQ(Drag(&w, 29), QPoint(40, 40));
  EXPECT_EQ(Drag(&w, 30), QPoint(0, 0));
  EXPECT_EQ(Drag(&w, 100), QPoint(0, 0));
  // A move without a press first does nothing.
  const QPoint before = w.pos();
  // The point lies inside the strip and the left button is reported as down, so the absent press
  // is what keeps the window still. The releases sent by the earlier drags must have ended those
  // drags.
  Mouse(&w, QEvent::MouseMove, {120, 20}, Qt::LeftButton);
  EXPECT_EQ(w.pos(), before);
  EXPECT_FALSE(w.frameHelper()->widgetResizable());
  EXPECT_EQ(w.frameHelper()->titleHeight(), 30);
}

TEST(Window, FrameLessHelperGivesBackTheOldFlags) {
  QWidget window;
  // The flags are read before activateOn() changes them, and the whole set is compared afterwards,
  // so removeFrom() must restore every flag and not just clear the frameless one.
  const Qt::WindowFlags old = window.windowFlags();
  parvex::FrameLessHelper helper;
  helper.activateOn(&window);
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  helper.removeFrom(&window);
  EXPECT_EQ(window.windowFlags(), old);
}

TEST(Window, ShadowRingsFadeOutwards) {
  // Index 0 is the ring next to the panel and 5 the outermost, matching the shadow width of 6
  // checked below.
  const int expected[] = {150, 100, 79, 63, 50, 38};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(parvex::ShadowWidget::RingAlpha(i), expected[i]) << i;
  ProgressWidget w;
  auto* panel = w.findChild<parvex::ShadowWidget*>("loginDockWidget");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->shadowWidth(), 6);
  EXPECT_EQ(panel->cornerRadius(), 8);

  // Painted: white inside, the shadow ring at the edge, transparent outside it.
  w.show();
  QImage image(w.size(), QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so without this fill the alpha checks would read garbage
  // wherever nothing is painted.
  image.fill(Qt::transparent);
  // DrawChildren alone leaves out the window's own background, which could otherwise cover the
  // transparent image and hide the alpha of the rings.
  w.render(&image, {}, {}, QWidget::DrawChildren);
  // The window is 282 x 140, so (141, 70) is its centre, well inside the panel. Rows 1 and 3 in
  // the same column fall within the 6 px shadow at the top, row 1 further out.
  EXPECT_EQ(image.pixelColor(141, 70).rgb(), QColor(Qt::white).rgb());
  // The rings fade from the panel's edge outwards.
  EXPECT_GT(image.pixelColor(141, 3).alpha(), image.pixelColor(141, 1).alpha());
  EXPECT_GT(image.pixelColor(141, 1).alpha(), 0);
  EXPECT_LT(image.pixelColor(141, 1).alpha(), 100);
}

TEST(Window, TheStyleSheetIsBuiltIn) {
  parvex::LoadResources();
  QFile sheet(":/qss/normal.qss");
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(sheet.readAll());
  // A '#' selector matches a widget's object name, so this must stay the same as the name of the
  // restart button or the button loses its style.
  EXPECT_TRUE(text.contains("#kqpLoginBtn"));
  EXPECT_TRUE(text.contains("#4BA6F7"));
  EXPECT_TRUE(text.contains("rgba(75, 166, 247, 200)"));
}
