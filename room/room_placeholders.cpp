#include "room/room_placeholders.h"

#include <QPainter>

namespace {

void PaintCentred(HWND hwnd, QPainter& painter, const QColor& back, const QColor& fore,
                  const std::string& text) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const QRect area = ui::ToQRect(rc);
  painter.fillRect(area, back);
  painter.setPen(fore);
  painter.setFont(ui::CPaintManagerUI::GetDefaultFont());
  painter.drawText(area.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromStdString(text));
}

}  // namespace

// The address is kept for PlayingUrl() and is not drawn: the preview paints status_ alone, so the
// words on screen change only through SetStatusText.
void CPreviewPlaceholder::Play(const std::string& url) {
  url_ = url;
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CPreviewPlaceholder::Stop() {
  url_.clear();
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CPreviewPlaceholder::SetStatusText(const std::string& text) {
  status_ = text;
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CPreviewPlaceholder::PaintWindow(QPainter& painter, const QRect&) {
  PaintCentred(GetHWND(), painter, QColor(0x11, 0x18, 0x27), QColor(0xD1, 0xD5, 0xDB), status_);
}

void CCommentPlaceholder::LoadUrl(const std::string& url) {
  url_ = url;
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CCommentPlaceholder::PaintWindow(QPainter& painter, const QRect&) {
  PaintCentred(GetHWND(), painter, QColor(0xF7, 0xF8, 0xFA), QColor(0x9C, 0xA3, 0xAF),
               url_.empty() ? std::string("正在加载互动区……") : "互动区\n" + url_);
}
