// What the keys of a presenter remote (and the keyboard's page keys) do to the stage:
// Page Down, Right, Down and Space go to the next page, Page Up, Left and Up to the
// previous one, Home and End to the first and the last, B and "." black the stage out
// for the audience and back. No key closes the content or ends a broadcast.
//
// Where the keyboard focus is decides what the keys are for: a text being edited keeps
// every key; a slider or a list keeps the arrows, a button keeps Space (it presses it); a
// web page (not editing a text) keeps every key but Page Down and Page Up, since its
// letters may be typed before the page says that a text took the focus.
#pragma once
#include <optional>

enum class StageKey { Next, Previous, First, Last, Blackout };

// The kind of control that holds the keyboard focus.
enum class FocusKind { Stage, Button, Slider, List, Page, Text };

// The stage's meaning of a Qt key pressed with `modifiers` (Qt::KeyboardModifiers bits),
// or none when the key is the focused control's.
std::optional<StageKey> StageKeyOf(int qtKey, int modifiers, FocusKind focus);
