// The broadcast state of the live room and the only changes it may make.
//
// The state moves to Testing or Live when a push is started (once its address is known),
// and to TestStopped or LivePaused when the engine reports that push removed. Nothing
// else changes it; a failed push leaves it as it is.
#pragma once

enum class LiveState : int {
  Idle = 0,         // nothing pushed since the live room opened
  Testing = 1,      // the test push was requested or runs
  TestStopped = 2,  // the test push was removed
  Live = 3,         // the live push was requested or runs
  LivePaused = 4,   // the live push was removed
};

// The state after a push was started.
constexpr LiveState AfterStart(bool live) { return live ? LiveState::Live : LiveState::Testing; }

// The state after the engine reported the push removed.
constexpr LiveState AfterRemoved(LiveState state) {
  if (state == LiveState::Testing) return LiveState::TestStopped;
  if (state == LiveState::Live) return LiveState::LivePaused;
  return state;
}

const char* LiveStateName(LiveState state);
