/*
 * Puts a page's alert on the screen as a small window of its own and remembers when the user last
 * acted in each browser view. One application-wide event filter writes the time of a click, touch
 * or key press into a dynamic property of the view, and the gesture check reads that property
 * back. Both use the same monotonic clock, so changes of the system time do not matter. A view has
 * to be registered for watching before input on it is recorded.
 */
#include "platform/cef/page_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QRect>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

#include "platform/cef/cef_client.h"
#include "platform/ui/dialogs.h"

namespace brvcef {
namespace {

constexpr int kAlertWidth = 380;
constexpr int kAlertHeight = 240;
// Below this a box cannot say anything readable.
constexpr int kAlertMinWidth = 160;
constexpr int kAlertMinHeight = 110;
constexpr const char* kInputStamp = "brvLastUserInputMs";

// Starts on first use; stamps are milliseconds since then and mean something only against this
// clock.
QElapsedTimer& Clock() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock;
}

// Stamps the browser view (a widget marked with kInputStamp) that holds the receiver.
class InputWatch final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* receiver, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::KeyPress:
      case QEvent::TouchBegin:
        // Climbs from the receiver to the nearest marked widget. The stamp is tested before the
        // window check, so a view that is itself a window still counts. Stopping at a window keeps
        // clicks in the alert box, a child of the view, from counting as input to the page.
        for (QObject* o = receiver; o; o = o->parent()) {
          if (!o->isWidgetType()) continue;
          if (o->property(kInputStamp).isValid()) {
            o->setProperty(kInputStamp, Clock().elapsed());
            break;
          }
          if (static_cast<QWidget*>(o)->isWindow()) break;
        }
        break;
      default: break;
    }
    // The event is only observed; returning true would swallow it.
    return false;
  }
};

}  // namespace

QString AlertText(const QString& text) {
  if (text.size() <= kCefAlertMaxChars) return text;
  return text.left(kCefAlertMaxChars) +
         QStringLiteral("……\n（消息过长，其余%1个字未显示）").arg(text.size() - kCefAlertMaxChars);
}

QWidget* ShowPageAlert(QWidget* view, const QUrl& origin, const QString& text) {
  if (!view || !view->isVisible()) return nullptr;
  const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
  if (area.width() < kAlertMinWidth || area.height() < kAlertMinHeight) return nullptr;
  auto* box = new QDialog(view, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  box->setObjectName(QStringLiteral("CefPageAlert"));
  box->setWindowTitle(QStringLiteral("网页消息"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  const QString from = origin.isValid() && !origin.host().isEmpty()
                           ? origin.toString(QUrl::RemovePath | QUrl::RemoveQuery |
                                             QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                           : QString();
  auto* header = new QLabel(from.isEmpty() ? QStringLiteral("以下消息来自网页：")
                                           : QStringLiteral("以下消息来自网页 %1：").arg(from),
                            box);
  header->setObjectName(QStringLiteral("alertOrigin"));
  header->setTextFormat(Qt::PlainText);
  header->setWordWrap(true);
  layout->addWidget(header);
  auto* body = new QPlainTextEdit(AlertText(text), box);
  body->setObjectName(QStringLiteral("alertText"));
  body->setReadOnly(true);
  body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  body->setMinimumSize(0, 0);
  layout->addWidget(body, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::close);
  layout->addWidget(buttons);
  ui::StyleAsDialog(box);
  // Inside the page's own area: nothing of the rest of the window is covered.
  auto centred = [&](const QSize& outer) {
    return area.topLeft() +
           QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
  };
  // A view of 300 by 500 gives a box of 300 by 240, at offset (0, 130).
  const QSize size(std::min(kAlertWidth, area.width()), std::min(kAlertHeight, area.height()));
  box->setFixedSize(size);
  box->move(centred(size));
  box->show();
  // A window manager's frame lies around the box: the frame, too, stays inside.
  const QRect frame = box->frameGeometry();
  if (!area.contains(frame)) {
    // With a box of 380 by 240 and a frame of 390 by 270, extra is 10 by 30, so the content
    // shrinks to 370 by 210 and the frame takes the planned size.
    const QSize extra = frame.size() - box->size();
    box->setFixedSize((size - extra).expandedTo(QSize(1, 1)));
    box->move(centred(size));
  }
  return box;
}

void WatchUserInput(QWidget* view) {
  static InputWatch* watch = nullptr;
  if (!watch && qApp) {
    watch = new InputWatch(qApp);
    qApp->installEventFilter(watch);
  }
  // -1 marks the view as watched but without input so far; the property has to exist for the
  // filter to find the view.
  view->setProperty(kInputStamp, qint64(-1));
}

bool UserActedJustNow(const QWidget* view) {
  if (!view) return false;
  const qint64 at = view->property(kInputStamp).toLongLong();
  return at >= 0 && Clock().elapsed() - at <= kCefUserGestureMs;
}

}  // namespace brvcef
