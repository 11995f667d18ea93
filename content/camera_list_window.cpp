/*
 * Fills a list with one row per camera the backend reports and turns the row selected at
 * confirmation into an index. The list is filled when the window is set up and again on refresh.
 * The confirm click stores the index before it closes the window, and RunCameraChooser reads it
 * from the dialog object after ShowModal returns, so that object has to outlive its window.
 */
#include "content/camera_list_window.h"

#include <memory>

#include "content/camera_source.h"

void CCameraListWindow::InitWindow() {
  closeBtn_ = FindControl("closeBtn");
  refreshBtn_ = FindControl("refreshBtn");
  makeSureBtn_ = FindControl("makeSureBtn");
  cameraList_ = FindControl<ui::CListUI>("cameraList");
  FillList();
}

void CCameraListWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // RunCameraChooser owns the dialog through a unique_ptr and turns autoDelete_ off, because
  // deleting here as well would free it twice. No member may be used after this line.
  if (autoDelete_) delete this;
}

int CCameraListWindow::CameraCount() const { return cameraList_ ? cameraList_->GetCount() : 0; }

void CCameraListWindow::FillList() {
  chosenIndex_ = -1;
  if (!cameraList_) return;
  cameraList_->RemoveAll();
  std::vector<CameraDeviceInfo> cameras;
  // The rows are gone by now, so a failed listing leaves an empty list, not old names.
  if (!CameraBackend()->List(cameras)) return;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    ui::CDialogBuilder builder;
    ui::CControlUI* item = builder.Create("CameraListItem.xml", nullptr, nullptr);
    auto* container = dynamic_cast<ui::CContainerUI*>(item);
    if (!container) {
      // The cast gives null both when the row could not be built and when its root is no
      // container; deleting null does nothing, so one branch serves both.
      delete item;
      continue;
    }
    if (auto* label = container->FindSubControl("cameraNameLabel")) label->SetText(cameras[i].name);
    auto* option = dynamic_cast<ui::COptionUI*>(container->FindSubControl("cameraOption"));
    if (option) option->SetAccessibleName(cameras[i].name);  // the screen reader says the camera
    cameraList_->Add(container);
    if (option && i == 0) option->Selected(true, false);
  }
}

void CCameraListWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    const std::string& name = msg.pSender->GetName();
    if (name == "refreshBtn") {
      FillList();
      return;
    }
    if (name == "closeBtn") {
      Close(IDCANCEL);
      return;
    }
    if (name == "makeSureBtn") {
      // With no selected row, or no list control, -1 stays and the window still closes with IDOK.
      chosenIndex_ = -1;
      for (int i = 0; cameraList_ && i < cameraList_->GetCount(); ++i) {
        auto* item = dynamic_cast<ui::CContainerUI*>(cameraList_->GetItemAt(i));
        auto* option =
            item ? dynamic_cast<ui::COptionUI*>(item->FindSubControl("cameraOption")) : nullptr;
        if (option && option->IsSelected()) {
          chosenIndex_ = i;
          break;
        }
      }
      Close(IDOK);
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

bool RunCameraChooser(HWND owner, int& index) {
  auto dialog = std::make_unique<CCameraListWindow>();
  dialog->SetAutoDelete(false);  // the choice is read after the window is gone
  if (!dialog->Create(owner, "CameraListWindow", UI_DIALOG_STYLE, 0, 0, 0, 420, 280)) return false;
  dialog->CenterWindow();
  UINT code = dialog->ShowModal();
  if (code == IDCANCEL) return false;
  // Written only here, so a cancelled chooser leaves the caller's value as it was.
  index = dialog->ChosenIndex();
  return true;
}
