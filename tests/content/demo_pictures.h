// Pictures for the cameras of the stage pictures: a speaker before a wall and a patient
// monitor, drawn frame by frame.
#pragma once
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace stagepictures {

// The speaker: a head and shoulders before a warm wall, breathing a little.
inline void DrawSpeaker(QPainter& p, int i) {
  QLinearGradient wall(0, 0, 640, 480);
  wall.setColorAt(0, QColor(214, 196, 170));
  wall.setColorAt(1, QColor(150, 128, 104));
  p.fillRect(0, 0, 640, 480, wall);
  p.fillRect(420, 40, 160, 230, QColor(120, 92, 70));  // a bookshelf
  for (int r = 0; r < 4; ++r) p.fillRect(430, 60 + r * 52, 140, 8, QColor(86, 64, 48));
  double b = 3 * std::sin(i / 6.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(236, 240, 246));  // white coat
  p.drawRoundedRect(QRectF(150, 300 + b, 340, 260), 120, 120);
  p.setBrush(QColor(70, 110, 170));  // shirt
  p.drawPolygon(QPolygonF({QPointF(290, 305 + b), QPointF(350, 305 + b), QPointF(320, 400 + b)}));
  p.setBrush(QColor(226, 184, 150));  // face
  p.drawEllipse(QRectF(250, 130 + b, 140, 170));
  p.setBrush(QColor(40, 32, 28));  // hair
  p.drawChord(QRectF(246, 118 + b, 148, 110), 0, 180 * 16);
}

// A monitor picture shown as content: a vital-signs screen with a running trace.
inline void DrawMonitor(QPainter& p, int i) {
  p.fillRect(0, 0, 1280, 720, QColor(8, 14, 20));
  p.setPen(QPen(QColor(30, 60, 50), 1));
  for (int x = 0; x < 1280; x += 40) p.drawLine(x, 0, x, 720);
  for (int y = 0; y < 720; y += 40) p.drawLine(0, y, 1280, y);
  QPainterPath ecg;
  for (int x = 0; x <= 900; x += 3) {
    int phase = (x + i * 12) % 220;
    double y = 240;
    if (phase > 60 && phase < 70)
      y -= (phase - 60) * 14;
    else if (phase >= 70 && phase < 80)
      y += (phase - 80) * 14 + 140;
    else if (phase > 120 && phase < 150)
      y -= 20 * std::sin((phase - 120) / 30.0 * M_PI);
    if (x == 0)
      ecg.moveTo(40 + x, y);
    else
      ecg.lineTo(40 + x, y);
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 230, 120), 4));
  p.drawPath(ecg);
  QPainterPath pleth;
  pleth.moveTo(40, 520);
  for (int x = 0; x <= 900; x += 3)
    pleth.lineTo(40 + x, 520 - 50 * std::fabs(std::sin((x + i * 12) / 70.0)));
  p.setPen(QPen(QColor(80, 200, 250), 4));
  p.drawPath(pleth);
  QFont big("WenQuanYi Micro Hei", 72, QFont::Bold);
  p.setFont(big);
  p.setPen(QColor(60, 230, 120));
  p.drawText(QRect(980, 150, 280, 140), Qt::AlignCenter, "72");
  p.setPen(QColor(80, 200, 250));
  p.drawText(QRect(980, 440, 280, 140), Qt::AlignCenter, "98");
  QFont small("WenQuanYi Micro Hei", 22);
  p.setFont(small);
  p.setPen(QColor(200, 210, 220));
  p.drawText(QRect(980, 110, 280, 40), Qt::AlignCenter, "心率 bpm");
  p.drawText(QRect(980, 400, 280, 40), Qt::AlignCenter, "血氧 %");
}

}  // namespace stagepictures
