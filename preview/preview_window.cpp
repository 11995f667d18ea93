#include "preview/preview_window.h"

#include "platform/ui/win_api.h"

CPreviewWindow::CPreviewWindow() : player_(std::make_unique<CVLCPlayer>()) {}

CPreviewWindow::~CPreviewWindow() = default;

void CPreviewWindow::InitWindow() { statusLabel_ = m_pm.FindControl("statusLabel"); }

void CPreviewWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

LRESULT CPreviewWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // libVLC lets go of the window before it is destroyed.
  player_->Stop();
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

bool CPreviewWindow::Play(const std::string& address) {
  return player_->Play(address, GetHWND(), true);
}

void CPreviewWindow::Stop() {
  player_->Stop();
  // The status text shows again where the picture was.
  InvalidateRect(GetHWND(), nullptr, TRUE);
}

void CPreviewWindow::SetStatusText(const std::string& text) {
  if (statusLabel_) statusLabel_->SetText(text);
}
