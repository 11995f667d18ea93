/*
 * Connects the toolkit's controls to Qt accessibility. The factory that InstallAccessibility
 * registers wraps a ControlWidget in an interface that keeps no copy of the control's state:
 * queries go through the widget to its control, and GetInterface tells which kind it is. Presses
 * and value changes travel the other way, into the control's own event, activation or value code.
 * NotifyAccessibleChange announces changes made by the program, after which a client reads the new
 * name or state through the same interface. A second interface, for the application object, lists
 * its windows.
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
#include <memory>

#include "platform/ui/basic_controls.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/range_controls.h"

namespace ui {

namespace {

// A control answers to its own kind and to those of its base classes: an option is also a "Button"
// and a "Label".
bool Is(CControlUI* c, const char* kind) { return c->GetInterface(kind) != nullptr; }

// The first match wins, so a derived kind must be tested before its bases. An option passes the
// "Option", "Button" and "Label" tests; with "Button" first it would lose its check box or radio
// button role.
QAccessible::Role RoleOf(CControlUI* c) {
  if (Is(c, "MenuElement")) return QAccessible::MenuItem;
  if (Is(c, "Menu")) return QAccessible::PopupMenu;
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
  if (Is(c, "Label")) return QAccessible::StaticText;
  if (Is(c, "Container")) return QAccessible::Grouping;
  return QAccessible::Client;
}

bool Pressable(CControlUI* c) { return Is(c, "Button") || Is(c, "MenuElement"); }

// Does what a user's click does. Options need no case of their own, because their Activate also
// changes the selection.
void Press(CControlUI* c) {
  if (Is(c, "MenuElement")) {
    // A menu item acts on the release of the button over it.
    const RECT& rc = c->GetPos();
    TEventUI up;
    up.Type = UIEvent::ButtonUp;
    up.pSender = c;
    // The centre of the item, so that the release counts as over it: a box from 10 to 110 across
    // and 20 to 40 down gives (60, 30).
    up.ptMouse = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    c->DoEvent(up);
    return;
  }
  c->Activate();
}

// Qt may hold this object longer than the widget lives. The QPointer turns null when the widget is
// destroyed, so Control() can return null and callers must check it before use.
class ControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ControlAccessible(ControlWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Client), widget_(widget) {}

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
      case QAccessible::Value:
        if (auto* p = static_cast<CProgressUI*>(c->GetInterface("Progress")))
          return QString::number(p->GetValue());
        // Controls without a numeric range report no value.
        return {};
      default: return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    CControlUI* c = Control();
    if (!c) return s;
    // Only adds to what Qt found: a widget that Qt reports as disabled stays so even when the
    // control says it is enabled.
    if (!c->IsEnabled()) s.disabled = true;
    if (auto* option = static_cast<COptionUI*>(c->GetInterface("Option"))) {
      s.checkable = true;
      s.checked = option->IsSelected();
    }
    if (Pressable(c)) s.focusable = true;
    return s;
  }

  QStringList actionNames() const override {
    CControlUI* c = Control();
    QStringList names = QAccessibleWidget::actionNames();
    // The base class may already list an action, hence the checks against naming it twice. Press
    // goes to the front of the list, toggle to the end.
    if (c && Pressable(c) && !names.contains(pressAction())) names.prepend(pressAction());
    if (c && c->GetInterface("Option") && !names.contains(toggleAction()))
      names.append(toggleAction());
    return names;
  }

  void doAction(const QString& name) override {
    CControlUI* c = Control();
    // Toggle takes the same path as press: for an option, Activate flips it when it has no group
    // and selects it when it has one.
    if (c && Pressable(c) && (name == pressAction() || name == toggleAction())) {
      // Later, as a click: a press may open a modal window, which must not run inside
      // the accessibility call.
      std::weak_ptr<bool> alive = c->AliveToken();
      // Two lifetimes are guarded. With the widget as context, Qt drops the call if the widget
      // goes first; the token covers the control, which the lambda holds only as a raw pointer.
      QTimer::singleShot(0, widget_.data(), [c, alive] {
        if (!alive.expired()) Press(c);
      });
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    CControlUI* c = Control();
    // The cast must stay: the value interface is the second base class, at another address than
    // the object itself, and the caller gets an untyped pointer that nothing can adjust later.
    if (t == QAccessible::ValueInterface && c && c->GetInterface("Progress"))
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // Value interface (sliders and progress bars).
  QVariant currentValue() const override {
    auto* p = Progress();
    return p ? QVariant(p->GetValue()) : QVariant();
  }
  // Only enabled sliders accept a value; a progress bar can be read but not set. The notification
  // tells the application about the change, and a value that cannot be converted counts as 0.
  void setCurrentValue(const QVariant& value) override {
    CControlUI* c = Control();
    auto* s = c ? static_cast<CSliderUI*>(c->GetInterface("Slider")) : nullptr;
    if (!s || !s->IsEnabled()) return;
    s->SetValue(value.toInt());
    if (s->GetManager()) s->GetManager()->SendNotify(s, "valuechanged");
  }
  QVariant maximumValue() const override {
    auto* p = Progress();
    return p ? QVariant(p->GetMaxValue()) : QVariant();
  }
  QVariant minimumValue() const override {
    auto* p = Progress();
    return p ? QVariant(p->GetMinValue()) : QVariant();
  }
  QVariant minimumStepSize() const override { return 1; }

 private:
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
  // The list is built anew on each call, so an index holds only until a window opens, closes or,
  // for a pop-up, is shown or hidden.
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
      // Only pop-ups are dropped while hidden; other hidden windows stay listed.
      if (w->type() == Qt::Popup && !w->isVisible()) continue;
      QAccessibleInterface* root = w->accessibleRoot();
      // Windows without an accessible root are left out, and a root object shared by two windows
      // is listed once, so that indexes and children match one to one.
      if (root && root->object() && !list.contains(root->object())) list.append(root->object());
    }
    return list;
  }
};

// Returning null declines the object, and Qt goes on to its other factories and built-in
// interfaces. Native widgets that are not a ControlWidget take that way.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (auto* widget = dynamic_cast<ControlWidget*>(object)) return new ControlAccessible(widget);
  if (object && object == QCoreApplication::instance() && qobject_cast<QGuiApplication*>(object))
    return new ApplicationAccessible;
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&Factory);
}

// An edit's text is its content, not its name, so edits go straight to the tooltip. HTML that
// leaves no words also falls through to the tooltip, and the control name is the last resort,
// which may be empty.
std::string AccessibleName(const CControlUI& control) {
  auto& c = const_cast<CControlUI&>(control);
  const bool edit = c.GetInterface("Edit") || c.GetInterface("RichEdit");
  if (!edit && !c.GetText().empty()) {
    auto* label = static_cast<CLabelUI*>(c.GetInterface("Label"));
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
  return c.GetName();
}

void NotifyAccessibleChange(CControlUI& control, bool nameChanged) {
  QWidget* widget = control.GetWidget();
  if (!widget || !QAccessible::isActive()) return;
  // Such a widget has no ControlAccessible to ask for the name, so the text is stored in the
  // widget itself, whichever kind of change was reported.
  if (!dynamic_cast<ControlWidget*>(widget)) {
    widget->setAccessibleName(QString::fromStdString(AccessibleName(control)));
    return;
  }
  if (nameChanged) {
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  } else {
    // These bits mark which states may have changed, not their new values. Both are set because
    // the caller does not say which one it was.
    QAccessible::State changed;
    changed.checked = true;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace ui
