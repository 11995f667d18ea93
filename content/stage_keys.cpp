/*
 * Maps a key to a stage action by sifting in order: first the focus that keeps everything, then
 * shortcut modifiers, then the page keys, and last the keys whose meaning depends on the focus.
 */
#include "content/stage_keys.h"

#include <Qt>

std::optional<StageKey> StageKeyOf(int qtKey, int modifiers, FocusKind focus) {
  if (focus == FocusKind::Text) return std::nullopt;
  // Shift and the keypad are what some remotes send along; shortcuts are not ours.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  // Decided before the focus checks below, so Page Down turns the page even from a slider or a web
  // page.
  switch (qtKey) {
    case Qt::Key_PageDown: return StageKey::Next;
    case Qt::Key_PageUp: return StageKey::Previous;
    default: break;
  }
  if (focus == FocusKind::Page) return std::nullopt;
  const bool arrowsFree = focus != FocusKind::Slider && focus != FocusKind::List;
  switch (qtKey) {
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (arrowsFree) return StageKey::Next;
      return std::nullopt;
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (arrowsFree) return StageKey::Previous;
      return std::nullopt;
    case Qt::Key_Space:
      // Narrower than arrowsFree: a focused button leaves Right to the stage but keeps Space.
      if (focus == FocusKind::Stage) return StageKey::Next;
      return std::nullopt;
    case Qt::Key_Home:
      if (arrowsFree) return StageKey::First;
      return std::nullopt;
    case Qt::Key_End:
      if (arrowsFree) return StageKey::Last;
      return std::nullopt;
    case Qt::Key_B:
    case Qt::Key_Period: return StageKey::Blackout;
    default: return std::nullopt;
  }
}
