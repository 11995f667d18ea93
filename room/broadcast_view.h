// What the live room shows of the broadcast, as the broadcast controller tells it: the
// state label, the button page, the preview, the status labels, messages and the dialogs
// the controller needs an answer from. The main window implements it; tests record it.
//
// UI thread. The dialogs and message boxes are modal: the engine's events keep arriving at
// the controller while they are open. Notices are not: nothing waits for them.
#pragma once
#include <string>

#include "platform/ui/ui_types.h"

// How the speaker chose to leave in the quit dialog.
enum class QuitChoice { Stay, EndMeeting, LeaveMeeting };
// What the live confirmation dialog gave.
enum class StartChoice { None, GoLive, RunTest };

class IBroadcastView {
 public:
  virtual ~IBroadcastView() = default;

  // colour 0 keeps the label's colour.
  virtual void ShowLiveStatus(const std::string& text, DWORD colour) = 0;
  // The lecture's time on air beside its state ("00:12:34"); an empty text hides it.
  virtual void ShowOnAirTime(const std::string& text) = 0;
  virtual void ShowPage(int page) = 0;
  virtual void ShowLivingMark(bool on) = 0;
  virtual void ShowNetwork(const std::string& text, DWORD colour) = 0;
  // An empty text keeps the label's text.
  virtual void ShowConnection(const std::string& text, DWORD colour) = 0;
  virtual void ShowVideoStats(const std::string& text, DWORD colour) = 0;
  // The local recording's mark; an empty text hides it.
  virtual void ShowRecording(const std::string& text, DWORD colour) = 0;

  virtual void PreviewPlay(const std::string& url) = 0;
  virtual void PreviewStop() = 0;
  virtual void PreviewStatus(const std::string& text) = 0;

  // A message box owned by the room (flags as ui::MessageBox), for answers to a click.
  virtual void Message(const std::string& text, const std::string& caption, UINT flags) = 0;
  // A notice in the room that blocks nothing (a network or start failure, a refusal of the
  // platform): a new one replaces the one shown; an empty text withdraws it.
  virtual void ShowNotice(const std::string& text) = 0;
  // Told once the room is hidden and its broadcast down, before it closes (a box owned by
  // no window).
  virtual void TellAfterLeaving(const std::string& text) = 0;
  virtual StartChoice AskStart() = 0;
  // `beforeLive`: the lecture never went live (only tested), which the ending says.
  virtual QuitChoice AskQuit(bool beforeLive) = 0;
  // Writes the QR code of `playUrl` (a failure is shown and logged there) and shows it,
  // closing a QR dialog that is open.
  virtual void ShowTestQrCode(const std::string& playUrl) = 0;

  // The stage's speaker camera.
  virtual bool SpeakerCameraOn() = 0;
  virtual std::string SpeakerCameraId() = 0;
  virtual void CloseSpeakerCamera() = 0;

  // Hides the room at once; CloseRoom ends it (and the program).
  virtual void HideRoom() = 0;
  virtual void CloseRoom() = 0;
};
