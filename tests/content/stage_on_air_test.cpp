// What the audience gets of the stage while the speaker works on it: no caret, selection,
// hover or focus frame and no camera button in the captured picture; the keys of a
// presenter remote turn the pages and black the stage out.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include <gtest/gtest.h>

#include "content/pdf_window.h"
#include "content/stage_keys.h"
#include "platform/rtc/window_capture.h"
#include "tests/content/pdf_maker.h"
#include "tests/content/stage_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using stagetest::Stage;

QImage Shot(Stage& stage) {
  stagetest::PumpFor(40);
  QImage shot(1280, 720, QImage::Format_RGB32);
  brvrtc::WindowCapturer::Render(stage.live().GetNativeWidget(), QRect(), shot);
  return shot;
}

QImage Screen(Stage& stage) {
  stagetest::PumpFor(40);
  return stage.live().GetNativeWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int Near(const QImage& image, const QRect& rc, QColor colour) {
  int n = 0;
  for (int y = rc.top(); y <= rc.bottom(); ++y)
    for (int x = rc.left(); x <= rc.right(); ++x) {
      const QColor c(image.pixel(x, y));
      n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) <
           30;
    }
  return n;
}

QRect RectOf(ui::CControlUI* c) {
  const RECT r = c->GetPos();
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

TEST(StageKeys, ThePresenterKeysMeanWhatRemotesSendUnlessTheFocusNeedsThem) {
  struct Case {
    int key;
    int modifiers;
    FocusKind focus;
    std::optional<StageKey> meaning;
  };
  const Case cases[] = {
      {Qt::Key_PageDown, 0, FocusKind::Button, StageKey::Next},
      {Qt::Key_PageUp, 0, FocusKind::Slider, StageKey::Previous},
      {Qt::Key_Right, 0, FocusKind::Stage, StageKey::Next},
      {Qt::Key_Down, 0, FocusKind::Button, StageKey::Next},
      {Qt::Key_Left, 0, FocusKind::Button, StageKey::Previous},
      {Qt::Key_Up, 0, FocusKind::Stage, StageKey::Previous},
      {Qt::Key_Home, 0, FocusKind::Stage, StageKey::First},
      {Qt::Key_End, 0, FocusKind::Button, StageKey::Last},
      {Qt::Key_Space, 0, FocusKind::Stage, StageKey::Next},
      {Qt::Key_B, 0, FocusKind::Button, StageKey::Blackout},
      {Qt::Key_Period, Qt::KeypadModifier, FocusKind::Stage, StageKey::Blackout},
      {Qt::Key_B, Qt::ShiftModifier, FocusKind::Stage, StageKey::Blackout},
      // the focused control's own keys
      {Qt::Key_Space, 0, FocusKind::Button, std::nullopt},
      {Qt::Key_Right, 0, FocusKind::Slider, std::nullopt},
      {Qt::Key_Down, 0, FocusKind::List, std::nullopt},
      {Qt::Key_End, 0, FocusKind::Slider, std::nullopt},
      // a web page keeps all but the page keys
      {Qt::Key_PageDown, 0, FocusKind::Page, StageKey::Next},
      {Qt::Key_PageUp, 0, FocusKind::Page, StageKey::Previous},
      {Qt::Key_B, 0, FocusKind::Page, std::nullopt},
      {Qt::Key_Period, 0, FocusKind::Page, std::nullopt},
      {Qt::Key_Space, 0, FocusKind::Page, std::nullopt},
      {Qt::Key_Down, 0, FocusKind::Page, std::nullopt},
      {Qt::Key_Home, 0, FocusKind::Page, std::nullopt},
      // a text being edited keeps every key
      {Qt::Key_B, 0, FocusKind::Text, std::nullopt},
      {Qt::Key_PageDown, 0, FocusKind::Text, std::nullopt},
      // shortcuts and other keys are not the stage's; no key closes or ends anything
      {Qt::Key_B, Qt::ControlModifier, FocusKind::Stage, std::nullopt},
      {Qt::Key_PageDown, Qt::AltModifier, FocusKind::Stage, std::nullopt},
      {Qt::Key_Escape, 0, FocusKind::Stage, std::nullopt},
      {Qt::Key_Return, 0, FocusKind::Stage, std::nullopt},
      {Qt::Key_Delete, 0, FocusKind::Stage, std::nullopt},
      {Qt::Key_X, 0, FocusKind::Stage, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " focus " << static_cast<int>(c.focus));
    EXPECT_EQ(StageKeyOf(c.key, c.modifiers, c.focus), c.meaning);
  }
}

TEST(StageOnAir, TheBroadcastHoldsNoCaretSelectionHoverFocusOrCameraButton) {
  Stage stage(1280, 720);
  LiveInfo info;
  info.liveTheme = "高血压的规范化诊疗";
  info.doctorName = "李医生";
  info.doctorTitle = "主任医师";
  stage.live().SetLiveInfo(info);
  const QImage rest = Shot(stage);

  // The camera button is on the speaker's screen, not in the broadcast.
  ui::CControlUI* cameraBtn = stage.Find("openCameraBtn");
  ASSERT_TRUE(cameraBtn->IsVisible());
  const QRect button = RectOf(cameraBtn);
  const QColor blue(0x2F, 0x80, 0xED);
  EXPECT_GT(Near(Screen(stage), button, blue), button.width() * button.height() / 2);
  EXPECT_EQ(Near(rest, button, blue), 0);

  // The speaker edits the name, with a part of it selected, the pointer over a choice
  // button and then the keyboard's focus on one: the broadcast picture stays the same.
  auto* name = stage.Find<ui::CEditUI>("doctorNameEdit");
  QLineEdit* editor = name->GetEditor();
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(4, editor->height() / 2));
  ASSERT_TRUE(editor->hasFocus());
  editor->setSelection(0, 2);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(stage.Find("pptOpenBtn")->GetWidget(), &enter);
  for (int blink = 0; blink < 3; ++blink) {
    EXPECT_EQ(Shot(stage), rest) << "editing, blink " << blink;
    stagetest::PumpFor(300);
  }
  QTest::keyClick(editor, Qt::Key_Return);
  stage.Find("cameraBtn")->GetWidget()->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(Shot(stage), rest) << "keyboard focus on a choice button";
}

TEST(StageOnAir, PresenterKeysTurnThePagesAndBlackTheStageOut) {
  testsupport::TempDir files, pages;
  std::vector<testpdf::Page> deck;
  for (int i = 1; i <= 4; ++i) deck.push_back(testpdf::SlidePage(720, 405, i));
  const std::string path = files.file("deck.pdf");
  ASSERT_TRUE(testpdf::Write(path, deck));
  setenv("BRV_UI_OPEN_FILE", path.c_str(), 1);
  Stage stage(1280, 720);
  CPDFWindow* pdf = stage.live().PdfWindow();
  ASSERT_NE(pdf, nullptr);
  pdf->SetPageFolder(pages.path());
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("pptOpenBtn");
  stage.live().OnClick(click);
  unsetenv("BRV_UI_OPEN_FILE");
  stage.Settle();
  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);

  struct Step {
    StageKey key;
    int page;
  };
  for (const Step& s :
       {Step{StageKey::Next, 2}, Step{StageKey::Last, 4}, Step{StageKey::Next, 4},
        Step{StageKey::Previous, 3}, Step{StageKey::First, 1}, Step{StageKey::Previous, 1}}) {
    EXPECT_TRUE(stage.live().OnStageKey(s.key));
    EXPECT_EQ(pdf->CurrentPage(), s.page);
  }
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "deck - 1/4");

  // The page's picture is read on a thread of its own: once it is there.
  stagetest::PumpFor(500);
  const QImage lit = Shot(stage);
  stage.live().OnStageKey(StageKey::Blackout);
  EXPECT_TRUE(stage.live().IsBlackedOut());
  QImage black(1280, 720, QImage::Format_RGB32);
  black.fill(Qt::black);
  EXPECT_EQ(Shot(stage), black) << "the audience sees black";
  const QImage screen = Screen(stage);
  EXPECT_NE(Near(screen, screen.rect(), QColor(0x9C, 0xA3, 0xAF)), 0)
      << "the speaker's screen says why";
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::Pdf) << "the content stays";
  stage.live().OnStageKey(StageKey::Blackout);
  EXPECT_FALSE(stage.live().IsBlackedOut());
  stagetest::PumpFor(300);
  EXPECT_EQ(Shot(stage), lit);
}
