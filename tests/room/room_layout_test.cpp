// The live room's broadcast bar, laid out from the skin's layout at the default and the
// smallest window size, on every button page, with and without 关闭内容, the live
// animation and the time on air: every control of the bar lies whole inside its parent, the bar and
// the stage column, in order without overlapping, centred on the bar's middle line, and wide enough
// for its text.
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "tests/foundation/toolkit_helpers.h"

namespace {

using toolkit_test::TestWindow;

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

class RoomLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = new TestWindow("MainFrame.xml");
    // The content area is the program's own control; a plain one holds its place.
    window_->custom = [](const std::string& name) -> ui::CControlUI* {
      return name == "LiveWindow" ? new ui::CControlUI : nullptr;
    };
    ASSERT_TRUE(window_->Create(nullptr, "room", UI_DIALOG_STYLE, 0, 0, 0, 1305, 744));
    window_->ShowWindow(true);
    tabs_ = window_->FindControl<ui::CTabLayoutUI>("tabControlLayout");
    ASSERT_NE(tabs_, nullptr);
    bar_ = tabs_->GetParent();
    stage_ = bar_->GetParent();
  }
  void TearDown() override {
    window_->DestroyWindow();
    delete window_;
  }
  // Every shown control below `parent` lies inside it and, in a horizontal line, after its
  // previous sibling; buttons are as wide as their texts.
  void CheckInside(ui::CControlUI* parent, const std::string& where) {
    auto* container = static_cast<ui::CContainerUI*>(parent->GetInterface("Container"));
    if (!container) return;
    const bool line = parent->GetInterface("HorizontalLayout") != nullptr;
    const RECT& outer = parent->GetPos();
    int lastRight = outer.left;
    for (int i = 0; i < container->GetCount(); ++i) {
      ui::CControlUI* c = container->GetItemAt(i);
      if (!c->IsVisible()) continue;
      const std::string name = c->GetName().empty() ? c->GetClass() : c->GetName();
      const RECT& r = c->GetPos();
      const bool spacer = c->GetClass() == "ControlUI";
      if (!spacer || r.right > r.left) {
        EXPECT_TRUE(Inside(r, outer)) << where << ": " << name << " " << Show(r) << " outside "
                                      << parent->GetName() << " " << Show(outer);
        EXPECT_TRUE(Inside(r, bar_->GetPos())) << where << ": " << name << " outside the bar";
        EXPECT_TRUE(Inside(r, stage_->GetPos())) << where << ": " << name << " outside the stage";
      }
      if (line) {
        EXPECT_GE(r.left, lastRight) << where << ": " << name << " overlaps its neighbour";
        lastRight = r.right;
      }
      if (c->GetInterface("Button") && !c->GetText().empty()) {
        QFontMetrics fm(c->ResolveFont(c->GetFont()));
        const int text = fm.horizontalAdvance(QString::fromStdString(c->GetText()));
        EXPECT_GE(c->GetWidth(), text + 12) << where << ": " << name << " cuts its text";
      }
      if (c->GetInterface("Slider")) {
        EXPECT_GE(c->GetWidth(), 40) << where << ": " << name;
      }
      CheckInside(c, where);
    }
  }

  TestWindow* window_ = nullptr;
  ui::CTabLayoutUI* tabs_ = nullptr;
  ui::CControlUI* bar_ = nullptr;
  ui::CControlUI* stage_ = nullptr;
};

TEST_F(RoomLayout, EveryBarControlIsInsideTheBarInEveryState) {
  struct Size {
    int cx, cy;
  };
  const Size sizes[] = {{1305, 744}, {1100, 640}};  // the layout's size and its smallest
  ui::CControlUI* document = window_->FindControl("documentBtn");
  ui::CControlUI* gif = window_->FindControl("livingGif");
  ASSERT_NE(document, nullptr);
  ASSERT_NE(gif, nullptr);
  ui::CControlUI* onAirTime = window_->FindControl("onAirTimeLabel");
  ASSERT_NE(onAirTime, nullptr);
  onAirTime->SetText("00:12:34");
  const std::string bigStatus = "直播异常";  // the widest state text
  ui::CControlUI* status = window_->FindControl("liveStatusLabel");
  status->SetText(bigStatus);
  for (const Size& size : sizes) {
    window_->ResizeClient(size.cx, size.cy);
    for (int page = 0; page < tabs_->GetCount(); ++page) {
      for (bool documentShown : {false, true}) {
        for (bool live : {false, true}) {
          const std::string where = std::to_string(size.cx) + "x" + std::to_string(size.cy) +
                                    " page " + std::to_string(page) +
                                    (documentShown ? " 关闭内容" : "") + (live ? " live" : "");
          tabs_->SelectItem(page);
          document->SetVisible(documentShown);
          gif->SetVisible(live);
          // The time shows on the live pages (on air, lost, paused); a pause has no state.
          onAirTime->SetVisible(page >= 2);
          status->SetVisible(page != 3);
          window_->GetPaintManager().UpdateLayout();
          ASSERT_EQ(window_->GetNativeWidget()->width(), size.cx) << where;
          CheckInside(bar_, where);
          // One line: every control of the bar centred on the bar's middle.
          auto* bar = static_cast<ui::CContainerUI*>(bar_->GetInterface("Container"));
          const RECT& line = bar_->GetPos();
          for (int i = 0; i < bar->GetCount(); ++i) {
            const RECT& r = bar->GetItemAt(i)->GetPos();
            if (!bar->GetItemAt(i)->IsVisible() || r.right == r.left) continue;
            EXPECT_NEAR(r.top + r.bottom, line.top + line.bottom, 2)
                << where << ": " << bar->GetItemAt(i)->GetName() << " off the bar's middle";
          }
          // The bar's controls keep their order: 关闭内容 right after the buttons, the
          // volume controls at the end.
          if (documentShown) {
            EXPECT_GE(document->GetX(), tabs_->GetPos().right) << where;
          }
          ui::CControlUI* mic = window_->FindControl("micSlider");
          EXPECT_GE(mic->GetX(), window_->FindControl("micOption")->GetPos().right) << where;
        }
      }
    }
  }
}

}  // namespace
