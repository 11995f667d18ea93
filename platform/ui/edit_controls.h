// Single-line edit and multi-line rich edit, shown through Qt's editors.
#pragma once
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <string>

#include "platform/ui/basic_controls.h"

namespace ui {

namespace internal {
// Input of the click-to-edit texts, seen before any window: a press that starts or ends
// an edit, Enter and Escape in one. True when the event was used.
bool EditInput(QWidget* target, QEvent* event);
}  // namespace internal

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  std::string GetClass() const override { return "EditUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }

  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetMaxChar(int max);
  int GetMaxChar() const { return maxChar_; }
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const { return readOnly_; }
  void SetPasswordMode(bool password);
  bool IsPasswordMode() const { return password_; }
  void SetPromptText(const std::string& text);
  const std::string& GetPromptText() const { return prompt_; }
  void SetNumberOnly(bool numberOnly);
  void SetSelAll();
  // While the edit has no focus it is drawn as a label of its text ("labelwhenidle"):
  // from its beginning, cut with an ellipsis where "endellipsis" is set, and without the
  // prompt. Focused it is the editor again. Not in password mode.
  void SetLabelWhenIdle(bool label);
  bool IsLabelWhenIdle() const { return labelWhenIdle_; }
  // True while the text is drawn as a label.
  bool IsShowingLabel() const;
  // A text that takes keys only once it was clicked into ("clicktoedit"): Tab passes it
  // by; Enter keeps the edit and Escape takes it back, and both, like a click elsewhere
  // or another window taking the keyboard, end the editing and give the focus back to
  // where it was before the click (else to the window).
  void SetClickToEdit(bool clickToEdit);
  bool IsClickToEdit() const { return clickToEdit_; }
  // Ends an edit of a click-to-edit text; `revert` puts back the text it began with.
  void EndEdit(bool revert);

  void SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(TEventUI& event) override;
  void PaintText(QPainter& painter) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetEnabled(bool enabled = true) override;
  QLineEdit* GetEditor() const { return editor_.data(); }

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void OnWidgetCreated() override;
  void ApplyStyle();
  void PlaceEditor();
  // Switches between the editor and the label after a focus change or a new text.
  void ApplyIdle();

 private:
  QPointer<QLineEdit> editor_;
  QPointer<QWidget> returnFocus_;
  QString textAtStart_;
  int maxChar_ = 255;
  bool readOnly_ = false, password_ = false, numberOnly_ = false;
  bool labelWhenIdle_ = false, editing_ = false, clickToEdit_ = false;
  std::string prompt_;
  DWORD promptColor_ = 0xFF9CA3AF;
};

class CRichEditUI : public CLabelUI {
 public:
  CRichEditUI();
  std::string GetClass() const override { return "RichEditUI"; }
  CControlUI* GetInterface(const std::string& name) override;
  bool IsInteractive() const override { return true; }

  std::string GetText() const override;
  void SetText(const std::string& text) override;
  // Rich mode keeps formatting of pasted text; the text the program sets and reads is
  // plain either way.
  void SetRich(bool rich);
  bool IsRich() const { return rich_; }
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const { return readOnly_; }
  void SetWantReturn(bool want) { wantReturn_ = want; }
  bool IsWantReturn() const { return wantReturn_; }
  void SetPromptText(const std::string& text);
  const std::string& GetPromptText() const { return prompt_; }

  void SetAttribute(const std::string& name, const std::string& value) override;
  void PaintText(QPainter&) override {}
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetEnabled(bool enabled = true) override;
  QTextEdit* GetEditor() const { return editor_.data(); }

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void OnWidgetCreated() override;
  void ApplyStyle();
  void PlaceEditor();

 private:
  QPointer<QTextEdit> editor_;
  bool rich_ = false, readOnly_ = false, wantReturn_ = true;
  std::string prompt_;
  DWORD promptColor_ = 0xFF9CA3AF;
};

}  // namespace ui
