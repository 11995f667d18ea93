// demo-deck OUT.pdf: writes the demo lecture's slides, 720 x 405 pt each (1280 x 720 at
// 128 dpi), with Chinese texts, a chart and a page number that tells the pages apart.
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRectF>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace {

// The chart flag also narrows the text column in DrawSlide, so points on a chart slide have less
// room.
struct Slide {
  QString title;
  QStringList points;
  bool chart = false;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Slide>& Slides() {
  static const std::vector<Slide> slides = {
      {"高血压的规范化诊疗", {"李明  主任医师", "心血管内科"}},
      {"什么是高血压",
       {"未使用降压药物时，非同日三次测量", "诊室收缩压 ≥140 mmHg 和/或舒张压 ≥90 mmHg",
        "家庭自测：≥135/85 mmHg"}},
      {"血压水平分级",
       {"1级：140–159 / 90–99 mmHg", "2级：160–179 / 100–109 mmHg", "3级：≥180 / ≥110 mmHg"},
       true},
      {"心血管风险评估",
       {"危险因素：吸烟、血脂异常、糖尿病", "靶器官损害：左心室肥厚、蛋白尿",
        "临床合并症：冠心病、脑卒中、慢性肾病"}},
      {"生活方式干预", {"限盐：每日食盐 <5 克", "控制体重，规律运动", "戒烟限酒，保持良好睡眠"}},
      {"药物治疗原则", {"小剂量起始，优先长效制剂", "联合用药，个体化治疗", "定期随访，长期管理"}},
      {"谢谢！", {"欢迎在评论区提问"}},
  };
  return slides;
}

void DrawChart(QPainter& p, const QRectF& area) {
  const double values[] = {0.45, 0.65, 0.9};
  const QColor colours[] = {QColor(0xF2, 0xB1, 0x34), QColor(0xE8, 0x74, 0x2C),
                            QColor(0xC6, 0x28, 0x28)};
  // The width is split into five bar widths: bars start at 0.5, 2 and 3.5 of them and the last
  // ends at 4.5, which leaves half a bar free at both sides.
  const double bar = area.width() / 5;
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 2));
  p.drawLine(area.bottomLeft(), area.bottomRight());
  for (int i = 0; i < 3; ++i) {
    // y grows downwards, so a bar's top is the base line minus its height; the values are
    // fractions of the area's height.
    QRectF r(area.left() + bar * (0.5 + 1.5 * i), area.bottom() - area.height() * values[i], bar,
             area.height() * values[i]);
    p.fillRect(r, colours[i]);
    p.drawText(QRectF(r.left(), area.bottom() + 4, r.width(), 30), Qt::AlignHCenter,
               QString("%1级").arg(i + 1));
  }
}

void DrawSlide(QPainter& p, const QRectF& page, const Slide& s, int number, int count) {
  p.fillRect(page, Qt::white);
  // All sizes below are given in slide pixels and multiplied by u. On a 720-wide page u is 0.5625,
  // so the 56 px title font becomes 31.5 and is cut to 31.
  const double u = page.width() / 1280.0;  // one pixel of the 1280-wide slide
  p.fillRect(QRectF(0, 0, page.width(), 110 * u), QColor(0x1F, 0x5F, 0xA8));
  QFont font("WenQuanYi Micro Hei");
  font.setPixelSize(static_cast<int>(56 * u));
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(60 * u, 0, page.width() - 120 * u, 110 * u), Qt::AlignVCenter, s.title);

  font.setBold(false);
  font.setPixelSize(static_cast<int>(40 * u));
  p.setFont(font);
  p.setPen(QColor(0x22, 0x22, 0x22));
  // Lines start at 170, 260 and 350 slide pixels, and a fourth would start at 440. With a chart
  // the text ends at x = 750, clear of the chart that begins at 800.
  double y = 170 * u;
  for (const QString& line : s.points) {
    p.fillRect(QRectF(70 * u, y + 18 * u, 14 * u, 14 * u), QColor(0x1F, 0x5F, 0xA8));
    p.drawText(QRectF(110 * u, y, (s.chart ? 640 : 1100) * u, 60 * u), Qt::AlignVCenter, line);
    y += 90 * u;
  }
  if (s.chart) DrawChart(p, QRectF(800 * u, 180 * u, 420 * u, 380 * u));

  font.setPixelSize(static_cast<int>(28 * u));
  p.setFont(font);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawText(QRectF(0, page.height() - 60 * u, page.width() - 50 * u, 40 * u),
             Qt::AlignRight | Qt::AlignVCenter, QString("%1 / %2").arg(number).arg(count));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-deck OUT.pdf\n");
    return 2;
  }
  // Qt needs the application object before fonts can be used for text.
  QGuiApplication app(argc, argv);
  QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
  writer.setTitle("高血压的规范化诊疗");
  writer.setCreator("demo-deck");
  // At 72 dpi one device unit is one point, so the page measures 720 x 405 units in the drawing
  // code.
  writer.setResolution(72);
  // Zero margins let the blue bar reach the paper's edge. Portrait keeps the width and height as
  // given, although the page is wider than high; Landscape would swap them.
  writer.setPageLayout(QPageLayout(QPageSize(QSizeF(720, 405), QPageSize::Point),
                                   QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&writer)) {
    std::fprintf(stderr, "demo-deck: cannot write %s\n", argv[1]);
    return 1;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF page(0, 0, writer.width(), writer.height());
  const auto& slides = Slides();
  for (size_t i = 0; i < slides.size(); ++i) {
    // begin() has already opened the first page, so calling newPage() for slide 0 too would leave
    // a blank page in front.
    if (i > 0) writer.newPage();
    DrawSlide(painter, page, slides[i], static_cast<int>(i + 1), static_cast<int>(slides.size()));
  }
  // end() completes the PDF, so a failure here also has to reach the exit code.
  return painter.end() ? 0 : 1;
}
