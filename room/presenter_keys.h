// The live room's key filter: the keys of a presenter remote (and the keyboard's page
// keys) act on the stage wherever the focus is in the room, unless a text is being
// edited there; from the comment page only Page Down and Page Up, while no text of the
// page has the focus (content/stage_keys.h says which key does what). Keys in another window
// (a dialog, a menu) are left to it. The filter sees every key of the application
// before the focused control does; a key it used goes no further.
//
// UI thread. Made by the live room with its window; removed with it.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "content/stage_keys.h"

class QWidget;

class CPresenterKeys : public QObject {
 public:
  // `act` gets each stage key; true when it used the key. `roomKey` (may be empty) sees
  // each key without modifiers first (a Qt key code) and returns true when it used it.
  CPresenterKeys(QWidget* room, std::function<bool(StageKey)> act,
                 std::function<bool(int)> roomKey = {});
  ~CPresenterKeys() override;

  // The kind of control the keyboard focus is on (`focus` null: none).
  static FocusKind KindOf(QWidget* focus);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> room_;
  std::function<bool(StageKey)> act_;
  std::function<bool(int)> roomKey_;
};
