// The content area (the stage): the window whose picture the RTC engine broadcasts. It
// shows the lecture texts, the speaker's small camera picture and at most one content
// source (PDF pages, a second camera or the screen), each source in a child window of
// its own that only draws.
//
// It is a toolkit window and, at the same time, the control that stands for it in the
// live room's layout ("LiveWindow" element): the live room makes it with new, Creates it
// as its child and hands the control part to the layout, which deletes it with the rest
// of the tree. The source windows are children of the content area, created hidden in
// InitWindow and alive as long as it; they delete themselves when their native windows
// go. UI thread only.
#pragma once
#include <string>
#include <vector>

#include "content/content_messages.h"
#include "content/live_info.h"
#include "content/stage_keys.h"
#include "content/stage_scaler.h"
#include "platform/ui/ui.h"

class CPDFWindow;
class CDesktopWindow;
class CCameraWindow;
class CStageBlackout;

// What the content place of the stage shows.
enum class ContentKind : int { None = 0, Pdf = 1, Screen = 2, Camera = 4 };

class CLiveWindow : public ui::WindowImplBase, public ui::CControlUI {
 public:
  CLiveWindow();
  ~CLiveWindow() override;

  // ---- window ----
  std::string GetWindowClassName() const override { return "CLiveWindow"; }
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::string GetSkinFile() override { return "XML_LiveWindow"; }
  LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void Notify(ui::TNotifyUI& msg) override;

  // ---- control (the place in the live room's layout) ----
  std::string GetClass() const override { return "LiveWindowUI"; }
  ui::CControlUI* GetInterface(const std::string& name) override;

  // ---- operations of the live room ----
  void SetLiveInfo(const LiveInfo& info);
  LiveInfo GetLiveInfo() const;
  // Takes the keyboard focus away from the text edits.
  void ReleaseEditFocus();
  // Closes the shown source, shows the choice buttons again, posts WM_CONTENT_STATE 0.
  void CloseContent();
  // Repaints the stage and the sources that do not repaint themselves.
  void RefreshContent();
  // Opens the speaker camera with that capture index and shows it; false when it
  // cannot be opened.
  bool OpenSpeakerCamera(int captureIndex);
  // Closes the speaker camera; WM_SPEAKER_CAMERA_CLOSED brings the button back.
  void CloseSpeakerCamera();
  bool IsSpeakerCameraOn() const { return speakerCameraOn_; }
  // The engine's identifier of the speaker camera (UTF-8), empty until first chosen.
  const std::string& SpeakerCameraDeviceId() const { return speakerCameraId_; }
  const std::string& SpeakerCameraDeviceName() const { return speakerCameraName_; }
  // A presenter's key (content/stage_keys.h): the pages of a shown PDF, the black-out.
  // True: the key was the stage's (also when there is no page to turn).
  bool OnStageKey(StageKey key);
  // The audience sees black instead of the stage; the speaker's view says so.
  bool IsBlackedOut() const;
  // The whole area is repainted at the next timer message (after the window moved).
  void MarkRepaintPending() { repaintPending_ = true; }

  // ---- state, for the live room and tests ----
  ContentKind GetContentKind() const { return contentKind_; }
  bool IsRepaintPending() const { return repaintPending_; }
  // Null once the native windows are gone.
  CPDFWindow* PdfWindow() const;
  CDesktopWindow* DesktopWindow() const;
  CCameraWindow* SpeakerCamera() const;
  CCameraWindow* ContentCamera() const;

 protected:
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  QWidget* CreateWidget(QWidget* parent) override;

 private:
  void ApplySizes(int width, int height);
  void PlaceSources();
  void PlaceSpeakerCamera();
  void PlacePdfWindow();
  void PlaceDesktopWindow();
  void PlaceContentCamera();
  void EnterContentMode();
  void LeaveContentMode();
  void ShowSpeakerCameraOn();
  // The camera chooser, owned by this window: the chosen index, or false on cancel.
  bool ChooseCamera(int& index);
  void ChooseSpeakerCamera();
  void ChooseContentCamera();
  void ChooseScreen();
  void ChoosePdf();
  RECT PlaceOf(ui::CControlUI* control) const;

  ui::CControlUI* openCameraBtn_ = nullptr;
  ui::CControlUI* cameraLayout_ = nullptr;
  ui::CControlUI* rightLayout_ = nullptr;
  ui::CControlUI* bgLayout_ = nullptr;
  ui::CControlUI* pptOpenBtn_ = nullptr;
  ui::CControlUI* shareScreenBtn_ = nullptr;
  ui::CControlUI* cameraBtn_ = nullptr;
  ui::CControlUI* selectTypeLabel_ = nullptr;
  ui::CControlUI* placeHolderControl_ = nullptr;
  ui::CControlUI* pdfInfomationLabel_ = nullptr;
  ui::CEditUI* liveTitleEdit_ = nullptr;
  ui::CEditUI* doctorNameEdit_ = nullptr;
  ui::CEditUI* doctorTitleEdit_ = nullptr;
  ui::CRichEditUI* liveDescriptionEdit_ = nullptr;
  ui::CLabelUI* liveDescriptionText_ = nullptr;
  ui::CLabelUI* liveDescriptionLabel_ = nullptr;

  // The source windows and their handles (a handle that is no window any more means
  // the object deleted itself).
  CPDFWindow* pdfWindow_ = nullptr;
  CCameraWindow* speakerCamera_ = nullptr;
  CCameraWindow* contentCamera_ = nullptr;
  CDesktopWindow* desktopWindow_ = nullptr;
  HWND pdfHwnd_ = nullptr, speakerHwnd_ = nullptr, contentHwnd_ = nullptr, desktopHwnd_ = nullptr;

  ContentKind contentKind_ = ContentKind::None;
  bool speakerCameraOn_ = false;
  bool repaintPending_ = false;
  bool rightColoursSaved_ = false;
  DWORD rightBkColor_ = 0, rightBorderColor_ = 0;
  DWORD cameraBkColor_ = 0, cameraBorderColor_ = 0;
  std::string speakerCameraName_, speakerCameraId_;
  // The screens attached to the desktop when the screen was last chosen.
  struct Display {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0, bitsPerPixel = 0, frequency = 0;
  };
  std::vector<Display> displays_;
  StageScaler scaler_;
  CStageBlackout* blackout_ = nullptr;  // a child widget of the window
};
