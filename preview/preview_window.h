// The preview of the published stream, a child of the main window: a CVLCPlayer plays the
// play address for this window with the sound muted, and the window draws its pictures over
// the status text that tells the speaker what is happening until the first picture comes.
//
// UI thread. Made with new; deletes itself when its native window is gone. The playback
// stops before the native window goes.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/ui.h"
#include "preview/vlc_player.h"

namespace preview {
class CPictureUI;
}

class CPreviewWindow : public ui::WindowImplBase {
 public:
  CPreviewWindow();
  ~CPreviewWindow() override;

  std::string GetWindowClassName() const override { return "CPreviewWindow"; }
  std::string GetSkinFile() override { return "XML_PreviewWindow"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  bool Play(const std::string& address);
  void Stop();
  void SetStatusText(const std::string& text);
  // A picture of the stream covers the status text.
  bool ShowsPicture() const;

  CVLCPlayer& Player() { return *player_; }

 private:
  void ShowPicture(bool show);

  std::unique_ptr<CVLCPlayer> player_;
  ui::CControlUI* statusLabel_ = nullptr;
  preview::CPictureUI* picture_ = nullptr;  // owned by the layout
};
