#include "preview/preview_window.h"

#include <QPainter>
#include <QWidget>

#include "platform/ui/win_api.h"

namespace preview {

// Draws the player's newest picture, with the stream's shape, centred on the background.
class CPictureUI : public ui::CControlUI {
 public:
  explicit CPictureUI(const CVLCPlayer& player) : player_(player) {}
  std::string GetClass() const override { return "PreviewPictureUI"; }

  void PaintBkImage(QPainter& painter) override {
    const PreviewPictures* pictures = player_.Pictures();
    if (!pictures) return;
    const QRect area = ui::ToQRect(GetPos());
    QRect target(QPoint(0, 0), FitInside(pictures->PictureSize(), area.size()));
    target.moveCenter(area.center());
    pictures->Draw(painter, target);
  }

 private:
  const CVLCPlayer& player_;
};

}  // namespace preview

CPreviewWindow::CPreviewWindow() : player_(std::make_unique<CVLCPlayer>()) {}

CPreviewWindow::~CPreviewWindow() = default;

void CPreviewWindow::InitWindow() {
  // A window of the window system of its own: its pictures, 15 a second, are flushed into it
  // alone. Inside the main window's, each would compose the whole main window again, through
  // GL when the browser's view is in it (without a GPU, on the software rasteriser).
  GetNativeWindowId(GetHWND());
  // Nothing in it takes keys: Tab passes it by.
  if (QWidget* w = GetNativeWidget()) w->setFocusPolicy(Qt::NoFocus);
  statusLabel_ = m_pm.FindControl("statusLabel");
  auto* root = dynamic_cast<ui::CContainerUI*>(m_pm.GetRoot());
  if (!root) return;
  picture_ = new preview::CPictureUI(*player_);
  picture_->SetBkColor(root->GetBkColor());
  picture_->SetMouseEnabled(false);
  picture_->SetVisible(false);
  if (!root->Add(picture_)) picture_ = nullptr;
}

void CPreviewWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

LRESULT CPreviewWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // libVLC lets go of the pictures before the window is destroyed.
  player_->Stop();
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CPreviewWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg != CVLCPlayer::WM_PREVIEW_PICTURE)
    return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
  bHandled = true;
  // A message of a playback already stopped finds no pictures.
  preview::PreviewPictures* pictures = player_->Pictures();
  if (!pictures) return 0;
  pictures->TakeNotice();
  if (!pictures->HasPicture()) return 0;
  ShowPicture(true);
  if (picture_) picture_->Invalidate();
  return 0;
}

bool CPreviewWindow::Play(const std::string& address) {
  ShowPicture(false);
  return player_->Play(address, GetHWND(), true);
}

void CPreviewWindow::Stop() {
  player_->Stop();
  // The status text shows again where the picture was.
  ShowPicture(false);
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CPreviewWindow::SetStatusText(const std::string& text) {
  if (statusLabel_) statusLabel_->SetText(text);
}

bool CPreviewWindow::ShowsPicture() const { return picture_ && picture_->IsVisible(); }

void CPreviewWindow::ShowPicture(bool show) {
  if (!picture_) return;
  if (picture_->IsVisible() != show) picture_->SetVisible(show);
  if (statusLabel_ && statusLabel_->IsVisible() == show) statusLabel_->SetVisible(!show);
}
