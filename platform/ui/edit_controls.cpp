/*
 * Builds the single-line and the multi-line edit control around real Qt editors: a ControlWidget
 * hosts a QLineEdit or QTextEdit, which does the typing. Setters store a value in the control and
 * pass it on if the editor exists; OnWidgetCreated applies the stored values, so properties can be
 * set before or after the widget is made. Focus changes travel from the editor to the control's
 * DoEvent, text changes and Enter to the paint manager as notifications. The single-line edit can
 * also paint its text as a label while idle, and EditInput ends click-to-edit input on Enter,
 * Escape or a press elsewhere.
 */
#include "platform/ui/edit_controls.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include "platform/os/capture_paint.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/control_widget.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window_internal.h"

namespace ui {
namespace {

// Editors that report focus changes to their control.
template <class Base>
class FocusReporting : public Base {
 public:
  FocusReporting(CControlUI* control, QWidget* parent) : Base(parent), control_(control) {}
  CControlUI* control() const { return control_; }

 protected:
  // Qt's own handling runs first, so the control reacts to an editor that has already taken the
  // change.
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    Report(UIEvent::SetFocus);
  }
  void focusOutEvent(QFocusEvent* e) override {
    Base::focusOutEvent(e);
    Report(UIEvent::KillFocus);
  }
  // Asks the host for the control instead of using control_: a detached host answers null, while
  // control_ would still hold the old address.
  void Report(UIEvent type) {
    auto* host = dynamic_cast<ControlWidget*>(this->parentWidget());
    if (!host || !host->control()) return;
    TEventUI ev;
    ev.Type = type;
    ev.pSender = host->control();
    host->control()->DoEvent(ev);
  }
  CControlUI* control_;
};

// The editor can outlive its control during teardown, so edit_ is only to be used after alive_ has
// been checked; edit() does both.
class LineEditor : public FocusReporting<QLineEdit> {
 public:
  LineEditor(CEditUI* control, QWidget* parent)
      : FocusReporting(control, parent), edit_(control), alive_(control->AliveToken()) {}
  CEditUI* edit() const { return alive_.expired() ? nullptr : edit_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // A capture shows the text as its label draws it: no caret, no selection.
    if (os::PaintingForCapture()) return;
    QLineEdit::paintEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    FocusReporting::focusOutEvent(e);
    // The control goes before its editor when its window is torn down; the focus leaves
    // the editor as the window hides.
    if (alive_.expired()) return;
    // Another window took the keyboard (a dialog): the edit ends, so that the focus does
    // not come back into the text when that window goes.
    if (e->reason() == Qt::ActiveWindowFocusReason && edit_->IsClickToEdit()) {
      CEditUI* edit = edit_;
      // Deferred to the event loop so that the focus is not moved from inside a focus event.
      // Passing `this` as context drops the call if the editor is deleted first; the token covers
      // the control going first.
      QTimer::singleShot(0, this, [edit, alive = alive_] {
        if (!alive.expired()) edit->EndEdit(false);
      });
    }
  }

 private:
  CEditUI* edit_;
  std::weak_ptr<bool> alive_;
};

// The click-to-edit text that `w` belongs to, or null.
CEditUI* ClickToEditOf(QWidget* w) {
  // Climbs from `w` to the first LineEditor, so a child inside the editor counts as the editor.
  // The climb stops at a window: a popup menu is not traced back to the editor that opened it.
  for (; w; w = w->parentWidget()) {
    if (auto* editor = dynamic_cast<LineEditor*>(w)) {
      CEditUI* edit = editor->edit();
      return edit && edit->IsClickToEdit() ? edit : nullptr;
    }
    if (w->isWindow()) break;
  }
  return nullptr;
}

class TextEditor : public FocusReporting<QTextEdit> {
 public:
  TextEditor(CRichEditUI* control, QWidget* parent)
      : FocusReporting(control, parent), rich_(control) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!os::PaintingForCapture()) {
      QTextEdit::paintEvent(e);
      return;
    }
    // A capture draws the document alone: no caret, no selection.
    QPainter painter(viewport());
    // The layout draws in document coordinates, so the painter moves back by the scroll offset and
    // the clip moves forward by it. Scrolled down by 40, a repaint of rows 0 to 20 clips the
    // document to 40 to 60.
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.cursorPosition = -1;
    ctx.palette = palette();
    ctx.palette.setColor(QPalette::Text, palette().color(QPalette::Text));
    ctx.clip =
        QRectF(e->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    document()->documentLayout()->draw(&painter, ctx);
  }
  void keyPressEvent(QKeyEvent* e) override {
    auto* host = dynamic_cast<ControlWidget*>(parentWidget());
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Enter becomes a kReturn notification and adds no line unless the control wants returns; with
    // Ctrl held it goes on to QTextEdit. host->control() is tested before rich_ is used, because
    // it is null once the control is gone.
    if (enter && host && host->control() && !rich_->IsWantReturn() &&
        !(e->modifiers() & Qt::ControlModifier)) {
      if (CPaintManagerUI* pm = rich_->GetManager()) pm->SendNotify(rich_, notify::kReturn);
      e->accept();
      return;
    }
    QTextEdit::keyPressEvent(e);
  }

 private:
  CRichEditUI* rich_;
};

}  // namespace

// ---- edit -------------------------------------------------------------------

CEditUI::CEditUI() { textStyle_.align = Qt::AlignLeft | Qt::AlignVCenter; }

CControlUI* CEditUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Edit")) return this;
  return CLabelUI::GetInterface(name);
}

// The host is the editor's parent and so deletes it. The focus proxy passes focus given to the
// host on to the editor. Stored properties are not applied here but in OnWidgetCreated.
QWidget* CEditUI::CreateWidget(QWidget* parent) {
  auto* host = new ControlWidget(this, parent);
  auto* editor = new LineEditor(this, host);
  editor_ = editor;
  host->setFocusProxy(editor);
  host->setCursor(Qt::IBeamCursor);
  return host;
}

void CEditUI::OnWidgetCreated() {
  QLineEdit* e = editor_.data();
  e->setFrame(false);
  // Reads the stored text through CControlUI on purpose: CEditUI::GetText would ask the editor,
  // which is still empty.
  e->setText(QString::fromStdString(CControlUI::GetText()));
  e->setMaxLength(maxChar_);
  e->setReadOnly(readOnly_);
  e->setEchoMode(password_ ? QLineEdit::Password : QLineEdit::Normal);
  e->setPlaceholderText(QString::fromStdString(prompt_));
  // Calling the setters with their own stored values looks idle, but only now is there an editor
  // to receive them.
  SetNumberOnly(numberOnly_);
  SetClickToEdit(clickToEdit_);
  editing_ = e->hasFocus();
  std::weak_ptr<bool> alive = AliveToken();
  // textEdited fires for the user's changes and not for setText, so text set by code is not
  // reported from here. The base SetText updates the stored copy alone; writing back into the
  // editor would disturb the caret during typing.
  QObject::connect(e, &QLineEdit::textEdited, e, [this, alive](const QString& t) {
    if (alive.expired()) return;
    CControlUI::SetText(t.toStdString());
    if (GetManager()) GetManager()->SendNotify(this, notify::kTextChanged);
  });
  // An edit begins: where the focus goes back to when it ends, and the text it began with.
  QObject::connect(qApp, &QApplication::focusChanged, e, [this, alive](QWidget* old, QWidget* now) {
    // Reacts only when the focus arrives at this editor from elsewhere. `old` is null when it
    // comes from outside the application, and EndEdit then falls back to the window.
    if (alive.expired() || !editor_ || now != editor_ || old == editor_) return;
    returnFocus_ = old;
    textAtStart_ = editor_->text();
  });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this, alive] {
    if (alive.expired()) return;
    if (GetManager()) GetManager()->SendNotify(this, notify::kReturn);
  });
  ApplyStyle();
  PlaceEditor();
  ApplyIdle();
  NotifyAccessibleChange(*this, true);
}

// Derives font, alignment and colours afresh from the control's current state, so it can be
// repeated after any change. Whatever alters the editing state, the enabled state or a style
// attribute has to lead here, or the editor keeps its old look.
void CEditUI::ApplyStyle() {
  if (!editor_) return;
  editor_->setFont(ResolveFont(GetFont()));
  editor_->setStyleSheet(
      "QLineEdit{background:transparent;border:none;selection-background-color:#FF3A8EE6;}");
  editor_->setAlignment(Qt::Alignment(textStyle_.align));
  QPalette pal = editor_->palette();
  // Colours through the palette: a style sheet colour would hide the prompt's own. The
  // label draws the text while it shows; the editor then draws none.
  const bool label = IsShowingLabel();
  pal.setColor(QPalette::Text, label ? QColor(Qt::transparent) : ToQColor(CurrentTextColor()));
  pal.setColor(QPalette::PlaceholderText, label ? QColor(Qt::transparent) : ToQColor(promptColor_));
  editor_->setPalette(pal);
}

// A password edit never shows the label, because PaintText would draw the real characters.
bool CEditUI::IsShowingLabel() const { return labelWhenIdle_ && !password_ && !editing_; }

void CEditUI::SetClickToEdit(bool clickToEdit) {
  clickToEdit_ = clickToEdit;
  // ClickFocus leaves the editor out of the Tab order; StrongFocus accepts both Tab and click.
  if (editor_) editor_->setFocusPolicy(clickToEdit ? Qt::ClickFocus : Qt::StrongFocus);
}

// Ends the edit by moving the focus away; in an active window the KillFocus event that follows
// clears editing_. With `revert` the starting text returns first: begun with "12" and typed on to
// "123", the edit goes back to "12".
void CEditUI::EndEdit(bool revert) {
  // Also while another window is active: the edit would get the keys back with it.
  if (!editor_ || editor_->window()->focusWidget() != editor_) return;
  if (revert && editor_->text() != textAtStart_) {
    SetText(textAtStart_.toStdString());
    // SetText raises no textEdited signal, so the change back is announced by hand; listeners were
    // already told of the typed text.
    if (GetManager()) GetManager()->SendNotify(this, notify::kTextChanged);
  }
  // The remembered widget is used once. It may have been hidden, disabled or moved to another
  // window since the edit began, and then the window itself takes the focus.
  QWidget* back = returnFocus_.data();
  returnFocus_ = nullptr;
  if (!back || !back->isVisible() || !back->isEnabled() || back->window() != editor_->window() ||
      back == editor_)
    back = internal::WindowOf(editor_.data());
  if (back)
    back->setFocus(Qt::OtherFocusReason);
  else
    editor_->clearFocus();
}

namespace internal {

// Returns true when the event has been dealt with and should go no further. A mouse press gives
// false even when it ends an edit, so it still acts on what was pressed.
bool EditInput(QWidget* target, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    QWidget* focus = QApplication::focusWidget();
    CEditUI* editing = ClickToEditOf(focus);
    CEditUI* pressed = ClickToEditOf(target);
    // Compares controls, not widgets: a press inside the same edit leaves it open. While a popup
    // is up, such as the editor's context menu, a press does not end the edit either.
    if (editing && editing != pressed && !QApplication::activePopupWidget())
      editing->EndEdit(false);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  CEditUI* editing = ClickToEditOf(target);
  // Keys are taken only while the editor really has the focus; everything else passes through
  // untouched.
  if (!editing || !editing->GetEditor() || !editing->GetEditor()->hasFocus()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The notification goes out before EndEdit, while the editor still has the focus. The key
      // must not reach QLineEdit as well, since its returnPressed would send kReturn a second
      // time.
      if (editing->GetManager()) editing->GetManager()->SendNotify(editing, notify::kReturn);
      editing->EndEdit(false);
      return true;
    case Qt::Key_Escape: editing->EndEdit(true); return true;
    default: return false;
  }
}

}  // namespace internal

void CEditUI::SetLabelWhenIdle(bool label) {
  labelWhenIdle_ = label;
  ApplyIdle();
}

// Brings the editor in line with IsShowingLabel after a change to one of its inputs:
// labelWhenIdle_, password_ or editing_. Exactly one of the two should show the text, so the
// editor's colours and the painted label are refreshed together.
void CEditUI::ApplyIdle() {
  if (!editor_) return;
  if (IsShowingLabel()) {
    // The next edit starts where the label does, at the beginning.
    editor_->deselect();
    editor_->setCursorPosition(0);
  }
  ApplyStyle();
  Invalidate();
}

// editing_ has to change before ApplyIdle, which reads it through IsShowingLabel. The base class
// receives the event in every case, after the switch between label and editor.
void CEditUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEvent::SetFocus) {
    editing_ = true;
    ApplyIdle();
  } else if (event.Type == UIEvent::KillFocus) {
    // The editor's own context menu takes the focus for a moment: still editing.
    if (!QApplication::activePopupWidget()) {
      editing_ = false;
      ApplyIdle();
    }
  }
  CLabelUI::DoEvent(event);
}

// Draws in two cases: the idle label, and a capture, where LineEditor paints nothing itself. In
// both the text comes from the editor, so without one nothing is drawn.
void CEditUI::PaintText(QPainter& painter) {
  // A capture always draws the label: the editor leaves out its caret and selection there.
  const bool capture = os::PaintingForCapture() && !password_;
  if (!(IsShowingLabel() || capture) || !editor_) return;
  // For a place of 100 by 30 at (10, 20) with a padding of 4 left and right, r starts at (16, 21)
  // and measures 88 by 28.
  RECT rc = GetPos();
  RECT tp = GetTextPadding();
  // Where the editor puts its text (its margins inside its place).
  QRect r(rc.left + tp.left + 2, rc.top + tp.top + 1, (rc.right - rc.left) - tp.left - tp.right - 4,
          (rc.bottom - rc.top) - tp.top - tp.bottom - 2);
  TextStyle style = textStyle_;
  style.wordBreak = false;
  // The placeholder is normally the editor's to draw, so a capture has to draw it here. An edit
  // with labelWhenIdle_ is left out, as its idle state hides the prompt too.
  if (capture && editor_->text().isEmpty() && !labelWhenIdle_) {
    DrawTextIn(painter, r, prompt_, ToQColor(promptColor_), ResolveFont(GetFont()), style, false);
    return;
  }
  DrawTextIn(painter, r, editor_->text().toStdString(), ToQColor(CurrentTextColor()),
             ResolveFont(GetFont()), style, false);
}

void CEditUI::PlaceEditor() {
  if (!editor_) return;
  RECT tp = GetTextPadding();
  // Coordinates are relative to the host widget, so the padding alone is the offset; PaintText has
  // to add GetPos.
  editor_->setGeometry(tp.left, tp.top, GetWidth() - tp.left - tp.right,
                       GetHeight() - tp.top - tp.bottom);
}

// The base call comes first because PlaceEditor reads the new width and height.
void CEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  PlaceEditor();
}

void CEditUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  ApplyStyle();
}

// Once it exists, the editor holds the current text; the stored copy serves only until then.
std::string CEditUI::GetText() const {
  if (editor_) return editor_->text().toStdString();
  return CControlUI::GetText();
}

void CEditUI::SetText(const std::string& text) {
  CControlUI::SetText(text);
  if (editor_) editor_->setText(QString::fromStdString(text));
  // A showing label has to be repainted with the new text. During an edit this is skipped, as the
  // editor shows the text itself.
  if (IsShowingLabel()) ApplyIdle();
}

void CEditUI::SetMaxChar(int max) {
  // Zero or a negative number restores QLineEdit's own default limit, 32767.
  maxChar_ = max > 0 ? max : 32767;
  if (editor_) editor_->setMaxLength(maxChar_);
}

void CEditUI::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  if (editor_) editor_->setReadOnly(readOnly);
}

void CEditUI::SetPasswordMode(bool password) {
  password_ = password;
  if (editor_) editor_->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
  // The mode also decides whether a label may show, so label and editor colours are worked out
  // again.
  ApplyIdle();
}

void CEditUI::SetPromptText(const std::string& text) {
  prompt_ = text;
  if (editor_) editor_->setPlaceholderText(QString::fromStdString(text));
}

void CEditUI::SetNumberOnly(bool numberOnly) {
  numberOnly_ = numberOnly;
  if (!editor_) return;
  // The pattern also matches an empty text, so the field can be cleared. The validator restrains
  // typing, not text given to SetText. The editor is its parent and deletes it.
  if (numberOnly)
    editor_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), editor_.data()));
  else
    editor_->setValidator(nullptr);
}

void CEditUI::SetSelAll() {
  if (editor_) editor_->selectAll();
}

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "maxchar")
    SetMaxChar(ParseInt(value));
  else if (name == "readonly")
    SetReadOnly(ParseBool(value));
  else if (name == "password")
    SetPasswordMode(ParseBool(value));
  else if (name == "numberonly")
    SetNumberOnly(ParseBool(value));
  else if (name == "prompttext")
    SetPromptText(value);
  else if (name == "labelwhenidle")
    SetLabelWhenIdle(ParseBool(value));
  else if (name == "clicktoedit")
    SetClickToEdit(ParseBool(value));
  else if (name == "prompttextcolor") {
    promptColor_ = ParseColor(value);
    ApplyStyle();
  } else if (name == "text")
    SetText(value);
  else {
    // The label's attributes can touch font, colour or padding, which the editor does not pick up
    // by itself; hence the restyling and placing afterwards.
    CLabelUI::SetAttribute(name, value);
    ApplyStyle();
    PlaceEditor();
  }
}

// ---- rich edit --------------------------------------------------------------

CRichEditUI::CRichEditUI() { textStyle_.align = Qt::AlignLeft | Qt::AlignTop; }

CControlUI* CRichEditUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "RichEdit")) return this;
  return CLabelUI::GetInterface(name);
}

QWidget* CRichEditUI::CreateWidget(QWidget* parent) {
  auto* host = new ControlWidget(this, parent);
  auto* editor = new TextEditor(this, host);
  editor_ = editor;
  host->setFocusProxy(editor);
  return host;
}

// The text is filled in before textChanged is connected, so creating the widget reports no change.
void CRichEditUI::OnWidgetCreated() {
  QTextEdit* e = editor_.data();
  e->setFrameStyle(0);
  e->setAcceptRichText(rich_);
  e->setPlainText(QString::fromStdString(CControlUI::GetText()));
  e->setReadOnly(readOnly_);
  e->setPlaceholderText(QString::fromStdString(prompt_));
  std::weak_ptr<bool> alive = AliveToken();
  // QTextEdit has no counterpart to textEdited: textChanged also fires for setPlainText. Whether
  // the editor has the focus therefore decides if a change is stored and notified.
  QObject::connect(e, &QTextEdit::textChanged, e, [this, alive] {
    if (alive.expired() || !editor_) return;
    if (!editor_->hasFocus()) return;  // only the user's edits are reported
    CControlUI::SetText(editor_->toPlainText().toStdString());
    if (GetManager()) GetManager()->SendNotify(this, notify::kTextChanged);
  });
  ApplyStyle();
  PlaceEditor();
  NotifyAccessibleChange(*this, true);
}

// Simpler than the single-line version: there is no idle label here, so the editor's text and
// prompt keep their colours at all times.
void CRichEditUI::ApplyStyle() {
  if (!editor_) return;
  editor_->setFont(ResolveFont(GetFont()));
  editor_->setStyleSheet(
      "QTextEdit{background:transparent;border:none;selection-background-color:#FF3A8EE6;}");
  QPalette pal = editor_->palette();
  // Colours through the palette: a style sheet colour would hide the prompt's own.
  pal.setColor(QPalette::Text, ToQColor(CurrentTextColor()));
  pal.setColor(QPalette::PlaceholderText, ToQColor(promptColor_));
  editor_->setPalette(pal);
}

void CRichEditUI::PlaceEditor() {
  if (!editor_) return;
  RECT tp = GetTextPadding();
  editor_->setGeometry(tp.left, tp.top, GetWidth() - tp.left - tp.right,
                       GetHeight() - tp.top - tp.bottom);
}

// As in the single-line edit, the size must be set before the editor is placed inside it.
void CRichEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  PlaceEditor();
}

void CRichEditUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  ApplyStyle();
}

// Returns plain text even in rich mode; formatting is lost. The editor is asked first because
// changes made without the focus are not copied back by the textChanged handler.
std::string CRichEditUI::GetText() const {
  if (editor_) return editor_->toPlainText().toStdString();
  return CControlUI::GetText();
}

void CRichEditUI::SetText(const std::string& text) {
  CControlUI::SetText(text);
  if (editor_) editor_->setPlainText(QString::fromStdString(text));
}

// Governs whether the user can insert formatted text, for instance by pasting. SetText inserts
// plain text in either mode, so markup passed to it appears literally.
void CRichEditUI::SetRich(bool rich) {
  rich_ = rich;
  if (editor_) editor_->setAcceptRichText(rich);
}

void CRichEditUI::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  if (editor_) editor_->setReadOnly(readOnly);
}

void CRichEditUI::SetPromptText(const std::string& text) {
  prompt_ = text;
  if (editor_) editor_->setPlaceholderText(QString::fromStdString(text));
}

void CRichEditUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "rich")
    SetRich(ParseBool(value));
  else if (name == "readonly")
    SetReadOnly(ParseBool(value));
  else if (name == "wantreturn")
    SetWantReturn(ParseBool(value));
  else if (name == "prompttext")
    SetPromptText(value);
  else if (name == "prompttextcolor") {
    promptColor_ = ParseColor(value);
    ApplyStyle();
  } else if (name == "text")
    SetText(value);
  else {
    // Names not handled above may change what ApplyStyle and PlaceEditor read, so both run again
    // even if nothing relevant changed.
    CLabelUI::SetAttribute(name, value);
    ApplyStyle();
    PlaceEditor();
  }
}

}  // namespace ui
