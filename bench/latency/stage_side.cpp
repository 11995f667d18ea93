#include "stage_side.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>

#include "content/live_window.h"
#include "content/pdf_window.h"
#include "latency_common.h"
#include "platform/os/messages.h"
#include "platform/ui/ui.h"
#include "stage_host.h"
#include "tests/content/pdf_maker.h"

namespace {

// Answers the file chooser with `path` as soon as it is up.
void ChooseFileWhenAsked(const std::string& path) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, path] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    dialog->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  timer->start(20);
}

}  // namespace

bool WriteTurnDeck(const std::string& path, int pages) {
  // Dark and bright by turns, so that every turn moves the brightness of the whole page
  // (by 90 to 200 of 255).
  const float colours[][3] = {{0.1f, 0.1f, 0.1f},    {0.95f, 0.95f, 0.3f}, {0.2f, 0.3f, 0.9f},
                              {0.95f, 0.95f, 0.95f}, {0.9f, 0.2f, 0.2f},   {0.5f, 0.95f, 0.5f}};
  std::vector<testpdf::Page> list;
  for (int i = 0; i < pages; ++i) {
    const float* c = colours[i % 6];
    testpdf::Page p;
    p.width = 720;
    p.height = 405;
    char ops[160];
    std::snprintf(ops, sizeof ops,
                  "%.2f %.2f %.2f rg 0 0 720 405 re f 0 g BT /F1 48 Tf 40 40 Td (%d) Tj ET", c[0],
                  c[1], c[2], i + 1);
    p.content = ops;
    list.push_back(p);
  }
  return testpdf::Write(path, list);
}

int RunStageSide(int argc, char** argv, const std::string& url, const std::string& deck,
                 int changes) {
  CLiveWindow* live = bench::ShowStage(argc, argv);
  if (!live) return 2;
  // The speaker's way: the open button, the chooser, the progress dialog.
  ChooseFileWhenAsked(deck);
  ui::TNotifyUI click;
  click.sType = ui::notify::kClick;
  click.pSender = live->FindControl("pptOpenBtn");
  if (!click.pSender) return 2;
  live->OnClick(click);
  CPDFWindow* pdf = live->PdfWindow();
  if (live->GetContentKind() != ContentKind::Pdf || !pdf ||
      !latency::Pump([&] { return !pdf->IsRendering() && pdf->ShownPage() == 1; }, 20000)) {
    std::fprintf(stderr, "bench_latency: the deck did not open on the stage\n");
    return 2;
  }
  bench::PushEvents events;
  if (int rc = latency::PushWindow(live->GetHWND(), url, events)) return rc;
  latency::RunChanges(changes, [&](int) {
    // A key on the stage's PDF window, as the speaker presses it.
    QWidget* target = pdf->GetNativeWidget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  });
  std::_Exit(0);
}
