// The preview of the published stream, a child of the main window: a CVLCPlayer plays the
// play address into this window with the sound muted, over the status text that tells the
// speaker what is happening until the picture covers it.
//
// UI thread. Made with new; deletes itself when its native window is gone. The playback
// stops before the native window goes.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/ui.h"
#include "preview/vlc_player.h"

class CPreviewWindow : public ui::WindowImplBase {
 public:
  CPreviewWindow();
  ~CPreviewWindow() override;

  std::string GetWindowClassName() const override { return "CPreviewWindow"; }
  std::string GetSkinFile() override { return "XML_PreviewWindow"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  bool Play(const std::string& address);
  void Stop();
  void SetStatusText(const std::string& text);

  CVLCPlayer& Player() { return *player_; }

 private:
  std::unique_ptr<CVLCPlayer> player_;
  ui::CControlUI* statusLabel_ = nullptr;
};
