/*
 * Runs the blocking check_update on a worker thread while a local event loop keeps the progress
 * window responsive. A timer on the calling thread polls the figures and the done flag, so the
 * worker touches no window. Cancelling only requests a stop; the function still waits for the
 * worker to return.
 */
#include "app/update_progress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/updatelib/updatelib.h"

namespace {

constexpr int kShowAfterMs = 1000;
constexpr int kRefreshMs = 200;

QString Megabytes(unsigned long long bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

}  // namespace

int CheckUpdateWithProgress(unsigned char* mandatory, bool* cancelled) {
  *cancelled = false;
  if (!QCoreApplication::instance()) return check_update(mandatory);
  std::atomic<bool> done{false};
  int answer = 0;
  unsigned char must = 0;
  std::thread worker([&] {
    answer = check_update(&must);
    // Set after the answer is stored; the timer then ends the loop within about one refresh
    // interval.
    done = true;
  });

  QProgressDialog window;
  window.setWindowTitle("升级提示");
  window.setCancelButtonText("取消");
  window.setMinimumDuration(kShowAfterMs);
  // Without these two, reaching the maximum would reset and hide the window before the check has
  // ended.
  window.setAutoClose(false);
  window.setAutoReset(false);
  window.setRange(0, 1000);
  window.setValue(0);
  window.setLabelText("正在检查新版本…");
  QObject::connect(&window, &QProgressDialog::canceled, [&] {
    *cancelled = true;
    update_cancel();
    window.setLabelText("正在取消…");
  });

  QEventLoop loop;
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    if (done) {
      loop.quit();
      return;
    }
    unsigned long long bytes = 0, total = 0;
    int files = 0, filesTotal = 0;
    update_progress(&bytes, &total, &files, &filesTotal);
    // Keeps the checking text until file counts exist, and the cancelling text after a cancel.
    if (filesTotal == 0 || *cancelled) return;
    char version[64] = {};
    update_progress_version(version, sizeof version);
    window.setLabelText(QString("正在下载新版本 %1\n已完成 %2/%3 个文件，%4 / %5")
                            .arg(QString::fromUtf8(version))
                            .arg(files)
                            .arg(filesTotal)
                            .arg(Megabytes(bytes), Megabytes(total)));
    // In thousandths: 3 MB of 12 MB gives 250. An unknown total of 0 stays at 0 and avoids a
    // division by zero.
    window.setValue(total ? static_cast<int>(bytes * 1000 / total) : 0);
  });
  refresh.start(kRefreshMs);
  loop.exec();
  worker.join();
  *mandatory = must;
  return answer;
}
