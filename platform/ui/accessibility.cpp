/*
 * Makes the custom-drawn controls readable and usable for screen readers through Qt's
 * accessibility layer. Factory, installed once, picks an interface for each object Qt asks about;
 * ControlAccessible then answers from the live control, whose GetInterface kinds decide its role,
 * states, actions and value. AccessibleName is the one source of a control's spoken name, both
 * when a tool asks and when a name is pushed onto a native editor. Changes travel the other way,
 * as events sent by NotifyAccessibleChange and AnnounceShown. MakeAnnouncing sets the property
 * that Factory reads, so it has to come before the widget's interface is first requested.
 */
#include "platform/ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/ui/basic_controls.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/edit_controls.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/range_controls.h"
#include "platform/ui/window_internal.h"

namespace ui {

namespace {

bool Is(CControlUI* c, const char* kind) { return c->GetInterface(kind) != nullptr; }

// The first match wins, since a control can answer to several kinds. A slider also answers to
// "Progress", as the value methods below rely on, so "Slider" has to be asked first or it would be
// read out as a progress bar. New kinds go above the more general ones they also answer to.
QAccessible::Role RoleOf(CControlUI* c) {
  if (Is(c, "MenuElement")) return QAccessible::MenuItem;
  if (Is(c, "Menu")) return QAccessible::PopupMenu;
  // An option in a group excludes the others and is a radio button; one without a group stands
  // alone as a check box.
  if (auto* option = static_cast<COptionUI*>(c->GetInterface("Option")))
    return option->GetGroup().empty() ? QAccessible::CheckBox : QAccessible::RadioButton;
  if (Is(c, "Button")) return QAccessible::Button;
  if (Is(c, "Slider")) return QAccessible::Slider;
  if (Is(c, "Progress")) return QAccessible::ProgressBar;
  if (Is(c, "ListItem")) return QAccessible::ListItem;
  if (Is(c, "List")) return QAccessible::List;
  if (Is(c, "Combo")) return QAccessible::ComboBox;
  if (Is(c, "Edit") || Is(c, "RichEdit")) return QAccessible::EditableText;
  if (Is(c, "GifAnim")) return QAccessible::Animation;
  if (auto* label = static_cast<CLabelUI*>(c->GetInterface("Label")))
    return label->IsAnnounced() ? QAccessible::Notification : QAccessible::StaticText;
  if (Is(c, "Container")) return QAccessible::Grouping;
  return QAccessible::Client;
}

// Shared by state(), actionNames() and doAction(), so that what is offered as pressable is also
// what can be pressed.
bool Pressable(CControlUI* c) { return Is(c, "Button") || Is(c, "MenuElement"); }

void Press(CControlUI* c) {
  if (Is(c, "MenuElement")) {
    // A menu item acts on the release of the button over it.
    const RECT& rc = c->GetPos();
    TEventUI up;
    up.Type = UIEvent::ButtonUp;
    up.pSender = c;
    // The centre is sure to lie over the item: a rectangle from (10, 20) to (110, 44) gives (60,
    // 32).
    up.ptMouse = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    c->DoEvent(up);
    return;
  }
  c->Activate();
}

// Nothing about the control is cached: each answer is read from it when asked, and what is not
// handled here goes to QAccessibleWidget.
class ControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ControlAccessible(ControlWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Client), widget_(widget) {}

  // Null once the widget is gone, because widget_ is a QPointer, or while the widget has no
  // control. An interface can be asked in either state, so callers must test the result.
  CControlUI* Control() const { return widget_ ? widget_->control() : nullptr; }

  QAccessible::Role role() const override {
    CControlUI* c = Control();
    return c ? RoleOf(c) : QAccessible::Client;
  }

  QString text(QAccessible::Text t) const override {
    CControlUI* c = Control();
    if (!c) return QAccessibleWidget::text(t);
    switch (t) {
      case QAccessible::Name: return QString::fromStdString(AccessibleName(*c));
      case QAccessible::Description: return QString::fromStdString(c->GetToolTip());
      // Sliders are tested first because they answer to "Progress" too: a slider says "50%", a
      // progress bar its plain number. Other controls have no value text.
      case QAccessible::Value:
        if (c->GetInterface("Slider")) return QString::number(Percent()) + "%";
        if (auto* p = static_cast<CProgressUI*>(c->GetInterface("Progress")))
          return QString::number(p->GetValue());
        return {};
      default: return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    CControlUI* c = Control();
    if (!c) return s;
    if (!c->IsEnabled()) s.disabled = true;
    if (auto* option = static_cast<COptionUI*>(c->GetInterface("Option"))) {
      s.checkable = true;
      s.checked = option->IsSelected();
    }
    // Set whatever the widget's own focus policy, so that tools treat the control as one the user
    // can reach.
    if (Pressable(c)) s.focusable = true;
    return s;
  }

  QStringList actionNames() const override {
    CControlUI* c = Control();
    QStringList names = QAccessibleWidget::actionNames();
    // Press goes to the front as the main action; the contains() tests keep a name the base class
    // already gave from appearing twice.
    if (c && Pressable(c) && !names.contains(pressAction())) names.prepend(pressAction());
    if (c && c->GetInterface("Option") && !names.contains(toggleAction()))
      names.append(toggleAction());
    return names;
  }

  void doAction(const QString& name) override {
    CControlUI* c = Control();
    // Toggle is carried out as a press, since pressing an option is what changes it.
    if (c && Pressable(c) && (name == pressAction() || name == toggleAction())) {
      // Later, as a click: a press may open a modal window, which must not run inside
      // the accessibility call.
      std::weak_ptr<bool> alive = c->AliveToken();
      // Two lifetimes are watched: the timer is dropped if the widget goes, and the token tells
      // whether the control itself still exists when the timer fires.
      QTimer::singleShot(0, widget_.data(), [c, alive] {
        if (!alive.expired()) Press(c);
      });
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  // Without this override a tool would never reach the value methods. The cast matters because the
  // result is a void pointer: the value interface is a second base class and sits at another
  // address than `this`.
  void* interface_cast(QAccessible::InterfaceType t) override {
    CControlUI* c = Control();
    if (t == QAccessible::ValueInterface && c && c->GetInterface("Progress"))
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // Value interface (sliders and progress bars). A slider says its value as a percent
  // of its range, whatever its own scale (a volume of 0 to 255).
  QVariant currentValue() const override {
    auto* p = Progress();
    if (!p) return {};
    return IsSlider() ? QVariant(Percent()) : QVariant(p->GetValue());
  }
  // Only sliders can be set; progress bars and disabled sliders ignore the call. The percent is
  // turned back into the slider's own scale: 50 on a range of 0 to 255 is 127.5, which rounds to
  // 128.
  void setCurrentValue(const QVariant& value) override {
    CControlUI* c = Control();
    auto* s = c ? static_cast<CSliderUI*>(c->GetInterface("Slider")) : nullptr;
    if (!s || !s->IsEnabled()) return;
    const int range = s->GetMaxValue() - s->GetMinValue();
    const double percent = std::clamp(value.toDouble(), 0.0, 100.0);
    s->SetValue(s->GetMinValue() + static_cast<int>(std::lround(percent * range / 100.0)));
    // Sent so that listeners hear of a value set by a tool; a control without a manager has nobody
    // to tell.
    if (s->GetManager()) s->GetManager()->SendNotify(s, "valuechanged");
  }
  // Both limits must use the scale of currentValue(): 0 to 100 for a slider, the control's own
  // numbers for a progress bar.
  QVariant maximumValue() const override {
    auto* p = Progress();
    if (!p) return {};
    return IsSlider() ? QVariant(100) : QVariant(p->GetMaxValue());
  }
  QVariant minimumValue() const override {
    auto* p = Progress();
    if (!p) return {};
    return IsSlider() ? QVariant(0) : QVariant(p->GetMinValue());
  }
  QVariant minimumStepSize() const override { return 1; }

 private:
  bool IsSlider() const {
    CControlUI* c = Control();
    return c && c->GetInterface("Slider");
  }
  // Rounds to whole percents: 128 on 0 to 255 is 50.2, so 50. On a coarse range a value set may
  // read back differently: 50 percent of 0 to 3 is stored as 2 and read as 67. An empty range
  // gives 0 instead of dividing by zero.
  int Percent() const {
    auto* p = Progress();
    if (!p) return 0;
    const int range = p->GetMaxValue() - p->GetMinValue();
    if (range <= 0) return 0;
    return static_cast<int>(std::lround(100.0 * (p->GetValue() - p->GetMinValue()) / range));
  }
  CProgressUI* Progress() const {
    CControlUI* c = Control();
    return c ? static_cast<CProgressUI*>(c->GetInterface("Progress")) : nullptr;
  }
  QPointer<ControlWidget> widget_;
};

// The application's windows as Qt lists them, and its pop-up menus while they are shown,
// which Qt leaves out: a screen reader walking the tree would never reach their items.
class ApplicationAccessible : public QAccessibleApplication {
 public:
  int childCount() const override { return static_cast<int>(Windows().size()); }
  // The list is built anew at each call, so an index holds only until a window opens or closes.
  QAccessibleInterface* child(int index) const override {
    const QObjectList windows = Windows();
    if (index < 0 || index >= windows.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(windows.at(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? static_cast<int>(Windows().indexOf(child->object())) : -1;
  }

 private:
  static QObjectList Windows() {
    QObjectList list;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (w->type() == Qt::Desktop) continue;
      // Only pop-ups are judged by visibility; an ordinary window stays listed while hidden.
      if (w->type() == Qt::Popup && !w->isVisible()) continue;
      QAccessibleInterface* root = w->accessibleRoot();
      // Lists the object behind the window's accessible root, not the QWindow, because
      // indexOfChild compares with the object of an interface. Windows sharing one root are listed
      // once.
      if (root && root->object() && !list.contains(root->object())) list.append(root->object());
    }
    return list;
  }
};

// A window is called by its accessible name alone: its window name is the code's.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* widget)
      : QAccessibleWidget(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

constexpr const char* kAnnounces = "brvAnnounces";

// The class name Qt passes is ignored; the object's property and type decide. The announcing mark
// is tested first, so it outranks the widget's class. A null result lets Qt go on to its other
// factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (object && object->isWidgetType() && object->property(kAnnounces).toBool())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  if (auto* widget = dynamic_cast<ControlWidget*>(object)) return new ControlAccessible(widget);
  if (auto* window = dynamic_cast<WindowWidget*>(object)) return new WindowAccessible(window);
  // The null test is needed because instance() is null too when no application exists.
  if (object && object == QCoreApplication::instance() && qobject_cast<QGuiApplication*>(object))
    return new ApplicationAccessible;
  return nullptr;
}

}  // namespace

// Only the first call installs the factory. Qt keeps an interface once made, so objects asked
// about earlier are not affected.
void InstallAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&Factory);
}

// Takes the first that is not empty: the name set for the purpose, the shown text, the tooltip,
// then an editor's prompt. The result may be empty.
std::string AccessibleName(const CControlUI& control) {
  auto& c = const_cast<CControlUI&>(control);
  if (!c.GetAccessibleName().empty()) return c.GetAccessibleName();
  // The text of an editor is what the user typed, its content and not its name, so it is passed
  // over.
  const bool edit = c.GetInterface("Edit") || c.GetInterface("RichEdit");
  if (!edit && !c.GetText().empty()) {
    auto* label = static_cast<CLabelUI*>(c.GetInterface("Label"));
    // Markup is reduced to its words: "<b>Go</b>  now" is said as "Go now". If no words are left,
    // as with "<br>", the tooltip is tried next.
    if (label && label->IsShowHtml()) {
      std::string words = QTextDocumentFragment::fromHtml(QString::fromStdString(c.GetText()))
                              .toPlainText()
                              .simplified()
                              .toStdString();
      if (!words.empty()) return words;
    } else {
      return c.GetText();
    }
  }
  if (!c.GetToolTip().empty()) return c.GetToolTip();
  // A text says what it is for by its prompt. The control's name is an identifier of the
  // code: never said.
  if (auto* e = static_cast<CEditUI*>(c.GetInterface("Edit"))) return e->GetPromptText();
  if (auto* e = static_cast<CRichEditUI*>(c.GetInterface("RichEdit"))) return e->GetPromptText();
  return {};
}

void NotifyAccessibleChange(CControlUI& control, bool nameChanged) {
  QWidget* widget = control.GetWidget();
  if (!widget) return;
  // An editor is what takes the focus: it says the text's name.
  if (auto* e = static_cast<CEditUI*>(control.GetInterface("Edit")); e && e->GetEditor())
    e->GetEditor()->setAccessibleName(QString::fromStdString(AccessibleName(control)));
  if (auto* e = static_cast<CRichEditUI*>(control.GetInterface("RichEdit")); e && e->GetEditor())
    e->GetEditor()->setAccessibleName(QString::fromStdString(AccessibleName(control)));
  // The editors' names above are set even when no tool is listening, so one that starts later
  // finds them; the events below are only worth sending to an active one.
  if (!QAccessible::isActive()) return;
  // Such a widget is not served by ControlAccessible and cannot look the name up itself, so it is
  // stored on it. Qt sends the name event from setAccessibleName.
  if (!dynamic_cast<ControlWidget*>(widget)) {
    widget->setAccessibleName(QString::fromStdString(AccessibleName(control)));
    return;
  }
  if (nameChanged) {
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  } else {
    // These flags mark which states may have changed, not their new values; the tool reads those
    // through state().
    QAccessible::State changed;
    changed.checked = true;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void AnnounceShown(CControlUI& control) {
  QWidget* widget = control.GetWidget();
  if (!widget || !widget->isVisible() || !QAccessible::isActive()) return;
  // An emptied status says nothing (its name may still be the tooltip it is about to lose).
  if (control.GetText().empty() || AccessibleName(control).empty()) return;
  // The event carries no words: the tool asks the widget's interface for its role and name.
  QAccessibleEvent event(widget, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&event);
}

// Qt keeps the interface it first made for a widget, so a mark set after that does not change the
// role.
void MakeAnnouncing(QWidget* widget) { widget->setProperty(kAnnounces, true); }

}  // namespace ui
