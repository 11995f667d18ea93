// The lecture texts on the stage as the audience gets them (the stage rendered the way the
// engine captures it): a text too long for its place shows its beginning and an ellipsis,
// an empty text shows nothing (no prompt), and the speaker still edits the texts there.
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtc/window_capture.h"
#include "tests/content/stage_fixture.h"

namespace {

using stagetest::Stage;

QImage Shot(Stage& stage) {
  stagetest::PumpFor(50);
  QImage shot(1280, 720, QImage::Format_RGB32);
  brvrtc::WindowCapturer::Render(stage.live().GetNativeWidget(), QRect(), shot);
  return shot;
}

QRect RectOf(Stage& stage, const std::string& name) {
  RECT r = stage.Find(name)->GetPos();
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The part of `place` a text that fits it is drawn in, up to its last drawn column.
QRect Drawn(const QImage& shot, const QRect& place, QRgb background) {
  int last = place.left();
  for (int y = place.top(); y <= place.bottom(); ++y)
    for (int x = place.left(); x <= place.right(); ++x)
      if (shot.pixel(x, y) != background) last = std::max(last, x);
  return QRect(QPoint(place.left(), place.top()), QPoint(last, place.bottom()));
}

int Differ(const QImage& a, const QImage& b, const QRect& rc) {
  int n = 0;
  for (int y = rc.top(); y <= rc.bottom(); ++y)
    for (int x = rc.left(); x <= rc.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// Pixels of `rc` that differ from the stage's background.
int Ink(const QImage& shot, const QRect& rc, QRgb background) {
  int n = 0;
  for (int y = rc.top(); y <= rc.bottom(); ++y)
    for (int x = rc.left(); x <= rc.right(); ++x) n += shot.pixel(x, y) != background;
  return n;
}

void SetText(Stage& stage, const std::string& edit, const std::string& text) {
  LiveInfo info;
  info.liveTheme = "讲座";
  info.doctorName = "王";
  info.doctorTitle = "医";
  if (edit == "liveTitleEdit") info.liveTheme = text;
  if (edit == "doctorNameEdit") info.doctorName = text;
  if (edit == "doctorTitleEdit") info.doctorTitle = text;
  stage.live().SetLiveInfo(info);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct LongText {
  const char* edit;
  std::string start;  // fits its place
  std::string tail;   // makes it too long
};

const LongText kLongTexts[] = {
    {"liveTitleEdit", "急性心肌梗死",
     "的早期识别与规范化救治：" + Repeat("胸痛中心建设与区域协同救治网络", 4)},
    {"doctorNameEdit", "王建", Repeat("华李明", 10)},
    {"doctorTitleEdit", "主任医师", Repeat("心血管内科副教授", 7)},
};

TEST(StageTexts, TooLongShowsItsBeginningAndEndsInsideItsPlace) {
  Stage stage(1280, 720);
  const QRgb background = Shot(stage).pixel(2, 2);
  for (const LongText& t : kLongTexts) {
    SCOPED_TRACE(t.edit);
    SetText(stage, t.edit, t.start);
    QImage fitting = Shot(stage);
    SetText(stage, t.edit, t.start + t.tail);
    ASSERT_EQ(stage.Find(t.edit)->GetText(), t.start + t.tail) << "the text itself is whole";
    QImage longer = Shot(stage);
    QRect place = RectOf(stage, t.edit);

    // The beginning is drawn where the fitting text is: the same pixels.
    QRect start = Drawn(fitting, place, background);
    EXPECT_GT(Ink(fitting, start, background), 50);
    EXPECT_EQ(Differ(fitting, longer, start), 0) << "the start of the text is what is seen";

    // No glyph is cut at the place's edges.
    QRect leftEdge(place.left(), place.top(), 1, place.height());
    QRect rightEdge(place.right() - 1, place.top(), 2, place.height());
    EXPECT_EQ(Ink(longer, leftEdge, background), 0);
    EXPECT_EQ(Ink(longer, rightEdge, background), 0);
    // It is written to near the end of its place (the ellipsis).
    QRect lastFifth(place.right() - place.width() / 5, place.top(), place.width() / 5,
                    place.height());
    EXPECT_GT(Ink(longer, lastFifth, background), 0);
  }
}

TEST(StageTexts, EmptyTextsShowNoPrompt) {
  Stage stage(1280, 720);
  LiveInfo info;  // all empty
  stage.live().SetLiveInfo(info);
  QImage shot = Shot(stage);
  const QRgb background = shot.pixel(2, 2);
  for (const char* edit : {"liveTitleEdit", "doctorNameEdit", "doctorTitleEdit"})
    EXPECT_EQ(Ink(shot, RectOf(stage, edit), background), 0) << edit;
}

TEST(StageTexts, TheSpeakerEditsOnTheStageAndTheBeginningComesBack) {
  Stage stage(1280, 720);
  const QRgb background = Shot(stage).pixel(2, 2);
  const LongText& t = kLongTexts[0];
  SetText(stage, t.edit, t.start);
  QImage fitting = Shot(stage);
  SetText(stage, t.edit, t.start + t.tail);

  auto* edit = stage.Find<ui::CEditUI>(t.edit);
  edit->SetFocus();
  stage.Settle();
  ASSERT_EQ(stage.live().GetPaintManager().GetFocus(), edit);
  QLineEdit* editor = edit->GetEditor();
  ASSERT_TRUE(editor->isVisible());
  editor->end(false);
  QTest::keyClicks(editor, " 2024");
  stagetest::PumpFor(30);
  EXPECT_EQ(stage.live().GetLiveInfo().liveTheme, t.start + t.tail + " 2024");
  EXPECT_GT(Ink(Shot(stage), RectOf(stage, t.edit), background), 0) << "the edit shows its text";

  stage.live().ReleaseEditFocus();
  stage.Settle();
  QRect start = Drawn(fitting, RectOf(stage, t.edit), background);
  EXPECT_EQ(Differ(fitting, Shot(stage), start), 0) << "after editing the beginning is back";

  // Emptied while focused: once the focus left, no prompt.
  edit->SetFocus();
  stage.Settle();
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_Delete);
  stage.live().ReleaseEditFocus();
  stage.Settle();
  EXPECT_EQ(stage.live().GetLiveInfo().liveTheme, "");
  EXPECT_EQ(Ink(Shot(stage), RectOf(stage, t.edit), background), 0);
}

}  // namespace
