/*
 * Runs the stage: one place for the speaker's camera and one for the content, which is a PDF, the
 * screen or a second camera. InitWindow creates the four source windows hidden, and they are laid
 * over these places. A button click leads through OnClick to a Choose method, which opens the
 * source, sets contentKind_, hides the buttons with EnterContentMode and places the window;
 * CloseContent takes all that back. OnSize and messages from the source windows place them again.
 * Choosers and message boxes run message loops in which this window can be deleted, so several
 * methods hold an AliveGuard across them.
 */
#include "content/live_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "content/camera_list_window.h"
#include "content/camera_source.h"
#include "content/camera_window.h"
#include "content/description_text.h"
#include "content/desktop_window.h"
#include "content/load_progress_window.h"
#include "content/pdf_window.h"
#include "content/stage_blackout.h"
#include "content/stage_geometry.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/dialogs.h"

namespace {

// The pending repaint waits for a timer message: the content area keeps one of its own.
constexpr UINT_PTR kRepaintTimer = 1010;
constexpr UINT kRepaintIntervalMs = 100;

void MoveTo(HWND hwnd, const RECT& rc) {
  ::MoveWindow(hwnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

bool Alive(HWND hwnd) { return hwnd && os::IsWindow(hwnd); }

}  // namespace

std::string TrimDescription(const std::string& html) {
  std::size_t p = html.find("<p>");
  std::size_t m = html.find("<!-- pkEditor");
  if (p == std::string::npos || m == std::string::npos) return html;
  if (p >= m) return {};
  // With the paragraph tag at offset 4 and the marker at 50, this keeps the 46 characters from
  // offset 4; anything before the tag is dropped too.
  return html.substr(p, m - p);
}

CLiveWindow::CLiveWindow() = default;

CLiveWindow::~CLiveWindow() {
  // Deleted with the live room's layout: the source windows go with the native window.
  if (GetHWND()) DestroyWindow();
}

ui::CControlUI* CLiveWindow::GetInterface(const std::string& name) {
  if (name == "LiveWindow") return this;
  return CControlUI::GetInterface(name);
}

QWidget* CLiveWindow::CreateWidget(QWidget* parent) {
  // The place in the layout only; the native window shows the stage.
  QWidget* w = CControlUI::CreateWidget(parent);
  w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  return w;
}

// The camera and desktop windows delete themselves with their native windows, so a raw pointer is
// handed out only while its handle still names a window. Ask again after anything that may run
// messages instead of keeping the result.
CPDFWindow* CLiveWindow::PdfWindow() const { return Alive(pdfHwnd_) ? pdfWindow_ : nullptr; }
CDesktopWindow* CLiveWindow::DesktopWindow() const {
  return Alive(desktopHwnd_) ? desktopWindow_ : nullptr;
}
CCameraWindow* CLiveWindow::SpeakerCamera() const {
  return Alive(speakerHwnd_) ? speakerCamera_ : nullptr;
}
CCameraWindow* CLiveWindow::ContentCamera() const {
  return Alive(contentHwnd_) ? contentCamera_ : nullptr;
}

void CLiveWindow::InitWindow() {
  openCameraBtn_ = FindControl("openCameraBtn");
  cameraLayout_ = FindControl("cameraLayout");
  rightLayout_ = FindControl("rightLayout");
  bgLayout_ = FindControl("bgLayout");
  pptOpenBtn_ = FindControl("pptOpenBtn");
  shareScreenBtn_ = FindControl("shareScreenBtn");
  cameraBtn_ = FindControl("cameraBtn");
  selectTypeLabel_ = FindControl("selectTypeLabel");
  placeHolderControl_ = FindControl("placeHolderControl");
  pdfInfomationLabel_ = FindControl("pdfInfomationLabel");
  liveTitleEdit_ = FindControl<ui::CEditUI>("liveTitleEdit");
  doctorNameEdit_ = FindControl<ui::CEditUI>("doctorNameEdit");
  doctorTitleEdit_ = FindControl<ui::CEditUI>("doctorTitleEdit");
  // Alternatives for different layouts: SetLiveInfo and GetLiveInfo both use the first of these
  // three that exists.
  liveDescriptionEdit_ = FindControl<ui::CRichEditUI>("liveDescriptionEdit");
  liveDescriptionText_ = FindControl<ui::CLabelUI>("liveDescriptionText");
  liveDescriptionLabel_ = FindControl<ui::CLabelUI>("liveDescriptionLabel");

  // The layout is drawn for the broadcast's width; the places are sized by OnSize.
  // The row of the two places keeps its 40 pixels of margins at every size.
  scaler_.Capture(m_pm, {cameraLayout_, rightLayout_, FindControl("stageRowLayout")});

  HWND self = GetHWND();
  pdfWindow_ = new CPDFWindow;
  pdfHwnd_ = pdfWindow_->Create(self, "PDFWindow", UI_CHILD_STYLE, 0, 0, 0, 400, 300);
  if (pdfHwnd_) ::ShowWindow(pdfHwnd_, SW_HIDE);
  // The speaker's camera is cropped to fill its place and has no ratio menu; the content camera is
  // shown whole and has one.
  speakerCamera_ = new CCameraWindow(true, false);
  speakerHwnd_ = speakerCamera_->Create(self, "CameraWindow", UI_CHILD_STYLE, 0, 0, 0, 0, 0);
  if (speakerHwnd_) ::ShowWindow(speakerHwnd_, SW_HIDE);
  contentCamera_ = new CCameraWindow(false, true);
  contentHwnd_ = contentCamera_->Create(self, "CameraWindow", UI_CHILD_STYLE, 0, 0, 0, 0, 0);
  if (contentHwnd_) ::ShowWindow(contentHwnd_, SW_HIDE);
  desktopWindow_ = new CDesktopWindow;
  desktopHwnd_ = desktopWindow_->Create(self, "DesktopWindow", UI_CHILD_STYLE, 0, 0, 0, 0, 0);
  if (desktopHwnd_) ::ShowWindow(desktopHwnd_, SW_HIDE);

  if (QWidget* stage = GetNativeWidget()) blackout_ = new CStageBlackout(stage);

  ::SetTimer(self, kRepaintTimer, kRepaintIntervalMs);
}

bool CLiveWindow::IsBlackedOut() const { return blackout_ && blackout_->IsOn(); }

bool CLiveWindow::OnStageKey(StageKey key) {
  if (key == StageKey::Blackout) {
    if (blackout_) blackout_->SetOn(!blackout_->IsOn());
    return true;
  }
  CPDFWindow* pdf = PdfWindow();
  // Page keys count as handled even when no PDF is up, so they do nothing then. Pages are numbered
  // from 1, which makes PageCount() the last one.
  if (contentKind_ != ContentKind::Pdf || !pdf) return true;
  switch (key) {
    case StageKey::Next: pdf->NextPage(); break;
    case StageKey::Previous: pdf->PreviousPage(); break;
    case StageKey::First: pdf->ShowPage(1); break;
    case StageKey::Last: pdf->ShowPage(pdf->PageCount()); break;
    case StageKey::Blackout: break;
  }
  return true;
}

LRESULT CLiveWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  ::KillTimer(GetHWND(), kRepaintTimer);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// ---- size and placing ----

LRESULT CLiveWindow::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  RECT client;
  ::GetClientRect(GetHWND(), &client);
  // Sizes before places: PlaceSources reads the positions that ApplySizes has just laid out.
  ApplySizes(client.right - client.left, client.bottom - client.top);
  PlaceSources();
  ::InvalidateRect(GetHWND(), nullptr, FALSE);
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

void CLiveWindow::ApplySizes(int width, int height) {
  m_pm.UpdateLayout();
  auto sizes = stage::SizesFor(width, height);
  // Without sizes for this width and height the controls keep the ones they had.
  if (!sizes) return;
  scaler_.Apply(static_cast<double>(width) / StageScaler::kReferenceWidth);
  if (cameraLayout_) {
    cameraLayout_->SetFixedWidth(sizes->cameraSide);
    cameraLayout_->SetFixedHeight(sizes->cameraSide);
  }
  if (rightLayout_) {
    rightLayout_->SetFixedWidth(sizes->contentWidth);
    rightLayout_->SetFixedHeight(sizes->contentHeight);
    // A column holding the place (with its caption) is as wide as the place.
    if (auto* column = FindControl("contentColumnLayout"))
      column->SetFixedWidth(sizes->contentWidth);
  }
  // Laid out again at once, because PlaceOf reads GetPos right after this and would otherwise
  // return the old rectangles.
  m_pm.UpdateLayout();
}

RECT CLiveWindow::PlaceOf(ui::CControlUI* control) const {
  return control ? control->GetPos() : RECT{};
}

// Each method checks for itself whether its window is due. contentKind_ holds one value, so at
// most one of the three content windows is moved and shown.
void CLiveWindow::PlaceSources() {
  PlaceSpeakerCamera();
  PlacePdfWindow();
  PlaceDesktopWindow();
  PlaceContentCamera();
}

void CLiveWindow::PlaceSpeakerCamera() {
  CCameraWindow* cam = SpeakerCamera();
  if (!cam) return;
  // Decided by the camera being open and not by contentKind_: the speaker's picture stays up
  // beside any content, and is hidden here when there is none.
  if (cam->IsOpen()) {
    MoveTo(speakerHwnd_, PlaceOf(cameraLayout_));
    ::ShowWindow(speakerHwnd_, SW_SHOW);
  } else {
    ::ShowWindow(speakerHwnd_, SW_HIDE);
  }
}

void CLiveWindow::PlacePdfWindow() {
  CPDFWindow* pdf = PdfWindow();
  if (!pdf || contentKind_ != ContentKind::Pdf) return;
  MoveTo(pdfHwnd_, stage::PlacePage(PlaceOf(rightLayout_), pdf->PageWidth(), pdf->PageHeight()));
  ::ShowWindow(pdfHwnd_, SW_SHOW);
}

void CLiveWindow::PlaceDesktopWindow() {
  CDesktopWindow* desktop = DesktopWindow();
  if (!desktop || contentKind_ != ContentKind::Screen) return;
  MoveTo(desktopHwnd_,
         stage::PlacePage(PlaceOf(rightLayout_), desktop->LayoutWidth(), desktop->LayoutHeight()));
  ::ShowWindow(desktopHwnd_, SW_SHOW);
}

void CLiveWindow::PlaceContentCamera() {
  CCameraWindow* cam = ContentCamera();
  if (!cam || contentKind_ != ContentKind::Camera) return;
  // Both sizes are 0 until the camera's first frame, so the place found right after Open is not
  // final; WM_CAMERA_RATIO_CHANGED runs this method again.
  MoveTo(contentHwnd_,
         stage::PlaceCamera(PlaceOf(rightLayout_), cam->LayoutWidth(), cam->FrameHeight()));
  ::ShowWindow(contentHwnd_, SW_SHOW);
}

// ---- the choice buttons ----

void CLiveWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick)) {
    OnClick(msg);
    return;
  }
  WindowImplBase::Notify(msg);
}

void CLiveWindow::OnClick(ui::TNotifyUI& msg) {
  ui::CControlUI* sender = msg.pSender;
  // Also needed for the comparisons below: a null sender would match a button that the layout
  // lacks.
  if (!sender) return;
  if (sender == openCameraBtn_) {
    ChooseSpeakerCamera();
  } else if (sender == cameraBtn_) {
    ChooseContentCamera();
  } else if (sender == shareScreenBtn_) {
    ChooseScreen();
  } else if (sender == pptOpenBtn_) {
    ChoosePdf();
  }
}

bool CLiveWindow::ChooseCamera(int& index) {
  // The program may be closed while the chooser is up: this window is gone then.
  std::weak_ptr<bool> alive = AliveGuard();
  bool chosen = RunCameraChooser(GetHWND(), index);
  // The guard is a local, so this test reads nothing of the object, which may be gone. False
  // stands for a cancelled chooser as well as a deleted window; callers must return on it without
  // touching a member.
  return chosen && !alive.expired();
}

void CLiveWindow::ChooseSpeakerCamera() {
  int index = -1;
  if (!ChooseCamera(index)) return;
  CCameraWindow* cam = SpeakerCamera();
  if (!cam) return;
  if (!cam->Open(index)) {
    TellCameraNotOpened(GetHWND(), index);
    return;
  }
  std::vector<CameraDeviceInfo> cameras;
  // The list is read anew and may be shorter than the one the speaker chose from, hence the range
  // check. If it fails, the camera still runs and the name and id stay as they were.
  if (CameraBackend()->List(cameras) && index >= 0 && index < static_cast<int>(cameras.size())) {
    speakerCameraName_ = cameras[static_cast<std::size_t>(index)].name;
    speakerCameraId_ = cameras[static_cast<std::size_t>(index)].id;
  }
  ShowSpeakerCameraOn();
}

// Opens without the chooser: a failure is reported by the return value alone, with no message box,
// and speakerCameraName_ and speakerCameraId_ are not updated.
bool CLiveWindow::OpenSpeakerCamera(int captureIndex) {
  CCameraWindow* cam = SpeakerCamera();
  if (!cam || !cam->Open(captureIndex)) return false;
  ShowSpeakerCameraOn();
  return true;
}

void CLiveWindow::ShowSpeakerCameraOn() {
  if (openCameraBtn_) openCameraBtn_->SetVisible(false);
  // Saved only on the change from off to on. When one camera replaces another the colours are
  // already 0, and saving them again would lose the originals.
  if (cameraLayout_ && !speakerCameraOn_) {
    cameraBkColor_ = cameraLayout_->GetBkColor();
    cameraBorderColor_ = cameraLayout_->GetBorderColor();
    cameraLayout_->SetBkColor(0);
    cameraLayout_->SetBorderColor(0);
  }
  speakerCameraOn_ = true;
  PlaceSpeakerCamera();
}

void CLiveWindow::CloseSpeakerCamera() {
  // The button and the colours come back later, when the camera window's WM_SPEAKER_CAMERA_CLOSED
  // arrives. A camera that is already closed sends nothing.
  if (CCameraWindow* cam = SpeakerCamera()) cam->CloseAndNotify();
}

void CLiveWindow::ChooseContentCamera() {
  int index = -1;
  if (!ChooseCamera(index)) return;
  CCameraWindow* cam = ContentCamera();
  if (!cam) return;
  if (!cam->Open(index)) {
    TellCameraNotOpened(GetHWND(), index);
    return;
  }
  // Set before placing, since PlaceContentCamera returns for any other kind.
  contentKind_ = ContentKind::Camera;
  EnterContentMode();
  PlaceContentCamera();
}

void CLiveWindow::ChooseScreen() {
  displays_.clear();
  for (QScreen* screen : QGuiApplication::screens()) {
    Display d;
    QRect g = screen->geometry();
    qreal scale = screen->devicePixelRatio();
    d.name = screen->name().toStdString();
    // Qt reports logical units, while Start takes screen pixels: 1536 x 864 at a ratio of 1.25
    // becomes 1920 x 1080. The origin is scaled in the same way.
    d.x = static_cast<int>(g.x() * scale);
    d.y = static_cast<int>(g.y() * scale);
    d.width = static_cast<int>(g.width() * scale);
    d.height = static_cast<int>(g.height() * scale);
    d.bitsPerPixel = screen->depth();
    d.frequency = static_cast<int>(screen->refreshRate());
    // The primary screen goes to the front whatever its order in Qt's list, and the front entry is
    // the one shared below.
    if (screen == QGuiApplication::primaryScreen())
      displays_.insert(displays_.begin(), d);
    else
      displays_.push_back(d);
  }
  CDesktopWindow* desktop = DesktopWindow();
  if (displays_.empty() || !desktop) return;  // nothing to share
  contentKind_ = ContentKind::Screen;
  const Display& d = displays_.front();
  // Start stores the width and height that LayoutWidth and LayoutHeight report, so it has to come
  // before PlaceDesktopWindow.
  desktop->Start(d.x, d.y, d.width, d.height);
  EnterContentMode();
  PlaceDesktopWindow();
}

void CLiveWindow::ChoosePdf() {
  std::string path = ui::OpenFileDialog(GetHWND(), "打开PDF文件", "PDF文件 (*.pdf)");
  CPDFWindow* pdf = PdfWindow();
  if (path.empty() || !pdf) return;
  // The program may be closed while the document opens or its pages render: this window
  // is gone then.
  std::weak_ptr<bool> alive = AliveGuard();
  // Deleted by hand only where Create fails, here and for the later rounds of the loop.
  auto* progress = new CLoadProgressWindow;
  if (progress->Create(GetHWND(), "LoadProgressWindow", UI_DIALOG_STYLE, 0, 0, 0, 200, 100)) {
    // Opened off the UI thread; once open, the pages render into the dialog. A file
    // written over while it loads is loaded once more; the stage shows what it showed
    // before until a load is complete.
    for (bool again = false;; again = true) {
      progress->CenterWindow();
      if (again)
        pdf->BeginReload(progress);
      else
        pdf->BeginLoad(path, progress);
      UINT code = progress->ShowModal();
      // The modal loop handles messages, so the guard is tested first; PdfWindow() already reads
      // members of this object.
      if (alive.expired() || !PdfWindow()) return;
      if (code == IDCANCEL || pdf->IsOpening())
        pdf->CancelLoad();  // the speaker stopped it (or it could not be opened)
      else
        pdf->FinishLoad();
      // Cancelling ends the loop even if the file has changed. Otherwise a file that has to be
      // read again gets another round with a new dialog, and the next pass calls BeginReload.
      if (code == IDCANCEL || !pdf->ShouldReload()) break;
      progress = new CLoadProgressWindow;
      if (!progress->Create(GetHWND(), "LoadProgressWindow", UI_DIALOG_STYLE, 0, 0, 0, 200, 100)) {
        delete progress;
        break;
      }
    }
  } else {
    delete progress;
    // Without a dialog the file is loaded in this call. Load may return with this window gone, so
    // the guard is tested again before the pdf pointer or the window handle is used for the
    // message.
    if (!pdf->Load(path) || alive.expired() || !PdfWindow()) {
      if (!alive.expired() && PdfWindow() && !pdf->LoadProblem().empty())
        ui::MessageBox(GetHWND(), pdf->LoadProblem(), "错误", MB_OK);
      return;
    }
    pdf->StartRender(nullptr);
  }
  // Why it cannot be shown, or why it stopped short (the log keeps the details).
  if (!pdf->LoadProblem().empty()) {
    ui::MessageBox(GetHWND(), pdf->LoadProblem(), "错误", MB_OK);
    if (alive.expired() || !PdfWindow()) return;
  }
  // With no page at all the choice buttons stay up. A document that stopped short but has pages
  // goes on to the stage, after the message above.
  if (pdf->PageCount() <= 0) return;
  contentKind_ = ContentKind::Pdf;
  EnterContentMode();
  PlacePdfWindow();
  ::SetFocus(pdfHwnd_);  // the arrow keys turn the pages
}

// ---- content mode ----

void CLiveWindow::EnterContentMode() {
  for (ui::CControlUI* c : {selectTypeLabel_, pptOpenBtn_, shareScreenBtn_, cameraBtn_})
    if (c) c->SetVisible(false);
  // Saved once per stay in content mode: a second call would find the colours already 0 and
  // overwrite the originals with them.
  if (rightLayout_ && !rightColoursSaved_) {
    rightColoursSaved_ = true;
    rightBkColor_ = rightLayout_->GetBkColor();
    rightBorderColor_ = rightLayout_->GetBorderColor();
    rightLayout_->SetBkColor(0);
    rightLayout_->SetBorderColor(0);
  }
  ::PostMessage(::GetParent(GetHWND()), WM_CONTENT_STATE, 1, 0);
}

void CLiveWindow::LeaveContentMode() {
  for (ui::CControlUI* c :
       {selectTypeLabel_, pptOpenBtn_, shareScreenBtn_, cameraBtn_, rightLayout_})
    if (c) c->SetVisible(true);
  // Only colours that were saved are put back (a close without content keeps the look).
  if (rightLayout_ && rightColoursSaved_) {
    rightColoursSaved_ = false;
    rightLayout_->SetBkColor(rightBkColor_);
    rightLayout_->SetBorderColor(rightBorderColor_);
  }
  ::PostMessage(::GetParent(GetHWND()), WM_CONTENT_STATE, 0, 0);
}

void CLiveWindow::CloseContent() {
  switch (contentKind_) {
    case ContentKind::Pdf:
      if (CPDFWindow* pdf = PdfWindow()) {
        pdf->Close();
        ::ShowWindow(pdfHwnd_, SW_HIDE);
      }
      if (pdfInfomationLabel_) pdfInfomationLabel_->SetText("");
      break;
    case ContentKind::Screen:
      if (CDesktopWindow* desktop = DesktopWindow()) {
        desktop->Stop();
        ::ShowWindow(desktopHwnd_, SW_HIDE);
      }
      break;
    case ContentKind::Camera:
      if (CCameraWindow* cam = ContentCamera()) {
        // Close and not CloseAndNotify: the latter sends WM_SPEAKER_CAMERA_CLOSED, which would
        // bring back the speaker camera's button and colours although that camera is still
        // running.
        cam->Close();
        ::ShowWindow(contentHwnd_, SW_HIDE);
      }
      break;
    case ContentKind::None: break;
  }
  // From here on the Place methods return early, so a resize does not show the closed source's
  // window again.
  contentKind_ = ContentKind::None;
  LeaveContentMode();
}

void CLiveWindow::RefreshContent() {
  ::InvalidateRect(GetHWND(), nullptr, TRUE);
  for (HWND h : {speakerHwnd_, desktopHwnd_, pdfHwnd_})
    if (Alive(h)) ::InvalidateRect(h, nullptr, TRUE);
}

// ---- texts ----

void CLiveWindow::SetLiveInfo(const LiveInfo& info) {
  if (liveTitleEdit_) liveTitleEdit_->SetText(info.liveTheme);
  if (doctorNameEdit_) doctorNameEdit_->SetText(info.doctorName);
  if (doctorTitleEdit_) doctorTitleEdit_->SetText(info.doctorTitle);
  // The edit and liveDescriptionLabel_ get the HTML whole; liveDescriptionText_ gets only the part
  // that TrimDescription keeps.
  if (liveDescriptionEdit_) {
    liveDescriptionEdit_->SetRich(true);
    liveDescriptionEdit_->SetText(info.liveDescription);
  } else if (liveDescriptionText_) {
    liveDescriptionText_->SetShowHtml(true);
    liveDescriptionText_->SetText(TrimDescription(info.liveDescription));
  } else if (liveDescriptionLabel_) {
    liveDescriptionLabel_->SetShowHtml(true);
    liveDescriptionLabel_->SetText(info.liveDescription);
  }
}

// Reads back what the controls hold, not what was passed in: with liveDescriptionText_ the
// description has been through TrimDescription. Fields without a control stay empty.
LiveInfo CLiveWindow::GetLiveInfo() const {
  LiveInfo info;
  if (liveTitleEdit_) info.liveTheme = liveTitleEdit_->GetText();
  if (doctorNameEdit_) info.doctorName = doctorNameEdit_->GetText();
  if (doctorTitleEdit_) info.doctorTitle = doctorTitleEdit_->GetText();
  if (liveDescriptionEdit_)
    info.liveDescription = liveDescriptionEdit_->GetText();
  else if (liveDescriptionText_)
    info.liveDescription = liveDescriptionText_->GetText();
  else if (liveDescriptionLabel_)
    info.liveDescription = liveDescriptionLabel_->GetText();
  return info;
}

void CLiveWindow::ReleaseEditFocus() {
  ui::CControlUI* focus = m_pm.GetFocus();
  // The null test also matters for the comparisons below, where an edit that the layout lacks is
  // null too.
  if (!focus || !placeHolderControl_) return;
  if (focus == liveTitleEdit_ || focus == doctorTitleEdit_ || focus == doctorNameEdit_ ||
      focus == liveDescriptionEdit_)
    placeHolderControl_->SetFocus();
}

// ---- messages and input ----

LRESULT CLiveWindow::OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (contentKind_ == ContentKind::Pdf) {
    if (CPDFWindow* pdf = PdfWindow()) {
      // Only the sign counts: one wheel message turns one page, however large the delta. Away from
      // the wheel's PDF case the base class gets the message.
      int delta = GET_WHEEL_DELTA_WPARAM(wParam);
      if (delta > 0)
        pdf->PreviousPage();
      else if (delta < 0)
        pdf->NextPage();
      bHandled = true;
      return 0;
    }
  }
  return WindowImplBase::OnMouseWheel(uMsg, wParam, lParam, bHandled);
}

LRESULT CLiveWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  switch (uMsg) {
    case WM_PDF_PAGE_TEXT:
      // The text is sent, not posted, so the sender's pointer is used within this call.
      if (pdfInfomationLabel_ && wParam)
        pdfInfomationLabel_->SetText(reinterpret_cast<const char*>(wParam));
      // Pages can differ in size, so the window is fitted again for the one now shown.
      PlacePdfWindow();
      break;
    case WM_SPEAKER_CAMERA_CLOSED:
      if (openCameraBtn_) openCameraBtn_->SetVisible(true);
      // The colours hold saved values only while speakerCameraOn_ is set; without the test a
      // second message could undo a later change of them.
      if (cameraLayout_ && speakerCameraOn_) {
        cameraLayout_->SetBkColor(cameraBkColor_);
        cameraLayout_->SetBorderColor(cameraBorderColor_);
      }
      speakerCameraOn_ = false;
      break;
    case WM_CAMERA_LOST: {
      // The stage shows the camera's placeholder; the speaker is told here.
      std::weak_ptr<bool> alive = AliveGuard();
      ui::MessageBox(GetHWND(), "摄像头已断开，画面中显示为“摄像头已断开”。重新连接后会自动恢复。",
                     "提示", MB_OK);
      // The box can outlive this window. In that case only the caller's bHandled is written, and
      // the base class call at the end, which would use the deleted object, is skipped.
      if (alive.expired()) {
        bHandled = true;
        return 0;
      }
      break;
    }
    case WM_CAMERA_RATIO_CHANGED: PlaceContentCamera(); break;
    case WM_SCREEN_RATIO_CHANGED: PlaceDesktopWindow(); break;
    // The content is closed before the box opens, so the choice buttons are back while the speaker
    // reads. Closing also drops the portal cast, which is why the reason travels in wParam. If
    // other content has taken over by now it is left alone, but the message is still shown.
    case WM_SCREEN_SHARE_ENDED: {
      // Back to the choice of content, and the speaker is told why.
      if (contentKind_ == ContentKind::Screen) CloseContent();
      std::weak_ptr<bool> alive = AliveGuard();
      ui::MessageBox(GetHWND(), CDesktopWindow::EndText(static_cast<CDesktopWindow::End>(wParam)),
                     "提示", MB_OK);
      if (alive.expired()) {
        bHandled = true;
        return 0;
      }
      break;
    }
    case WM_TIMER:
      // Requests made between two ticks end in a single repaint. The timer's id is not looked at,
      // so any timer message of this window will do.
      if (repaintPending_) {
        ::InvalidateRect(GetHWND(), nullptr, TRUE);
        repaintPending_ = false;
      }
      break;
    default: break;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}
