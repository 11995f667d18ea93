/*
 * Copies the RTC engine's devices into two combos when the dialog opens and hands the choice on
 * when it is applied. InitWindow opens each device list just long enough to fill its combo and
 * select the device in use. On apply, ApplyMicrophone and ApplyCamera open fresh lists and read
 * the combos again. The combo position is the link between the two moments, so it must stay equal
 * to the engine's index.
 */
#include "dialogs/audio_camera_setting_window.h"

#include <vector>

#include "base/log.h"
#include "content/content_messages.h"
#include "platform/os/messages.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/device_lists.h"

namespace {

// One entry per device, in the engine's order; the device in use selected.
template <class List>
void FillCombo(ui::CComboUI* combo, List& devices) {
  if (!combo) return;
  std::vector<std::string> ids;
  for (unsigned int i = 0; i < devices.Count(); ++i) {
    std::string name, id;
    devices.Item(i, name, id);  // a refused entry stays, empty, so indices keep the engine's
    auto* item = new ui::CListLabelElementUI();
    item->SetText(name);
    item->SetFixedHeight(25);
    item->SetFixedWidth(combo->GetWidth());
    item->SetAttribute("itemtextpadding", "5,1,5,1");
    combo->Add(item);
    ids.push_back(id);
  }
  // Without this, MatchingIndex would answer 0 for an entry that does not exist.
  if (ids.empty()) return;
  combo->SelectItem(CAudioCameraSettingWindow::MatchingIndex(ids, devices.CurrentId()), false);
}

}  // namespace

int CAudioCameraSettingWindow::MatchingIndex(const std::vector<std::string>& ids,
                                             const std::string& currentId) {
  int index = 0;
  // Runs to the end without a break, so a later match wins: for the ids a, B, b and the current id
  // b the result is 2.
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ui::EqualsNoCase(ids[i], currentId)) index = static_cast<int>(i);
  return index;
}

void CAudioCameraSettingWindow::OnFinalMessage(HWND hwnd) {
  // The base class still needs the object, so it goes first; no member may be touched after the
  // delete.
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CAudioCameraSettingWindow::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  applyBtn_ = FindControl<ui::CButtonUI>("applyBtn");
  cameraCombo_ = FindControl<ui::CComboUI>("cameraCombo");
  micCombo_ = FindControl<ui::CComboUI>("micCombo");

  CAgoraMicManager mics;
  if (mics.Open(CAgoraEngineHolder::Engine())) FillCombo(micCombo_, mics);
  CAgoraCameraList cameras;
  if (cameras.Open(CAgoraEngineHolder::Engine())) FillCombo(cameraCombo_, cameras);
}

void CAudioCameraSettingWindow::ApplyMicrophone() {
  CAgoraMicManager mics;
  if (!micCombo_ || !mics.Open(CAgoraEngineHolder::Engine())) return;
  const int index = micCombo_->GetCurSel();
  // The list may have shrunk since the combo was filled. Negative is tested first, because -1 cast
  // to unsigned would be a huge index.
  if (index < 0 || static_cast<unsigned int>(index) >= mics.Count()) return;
  std::string name, id;
  if (!mics.Item(static_cast<unsigned int>(index), name, id)) return;
  if (id != mics.CurrentId()) {
    mics.Select(id);  // a refusal is not reported
    VLOG()->info("选择麦克风设备:{}", name);
  }
}

void CAudioCameraSettingWindow::ApplyCamera() {
  CAgoraCameraList cameras;
  if (!cameraCombo_ || !cameras.Open(CAgoraEngineHolder::Engine())) return;
  const int index = cameraCombo_->GetCurSel();
  if (index < 0 || static_cast<unsigned int>(index) >= cameras.Count()) return;
  // Also when it is the camera already in use.
  ::PostMessage(GetParent(GetHWND()), WM_OPEN_SPEAKER_CAMERA, static_cast<WPARAM>(index), 0);
}

void CAudioCameraSettingWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(2);
    } else if (msg.pSender == applyBtn_) {
      // Both run before Close, while the window handle that ApplyCamera uses to find the owner
      // still exists.
      ApplyMicrophone();
      ApplyCamera();
      Close(1);
    }
  }
  WindowImplBase::Notify(msg);
}
