// The broadcast state of the live room.
//
// The state moves to Testing or Live when a push is started (once its address is known),
// and to TestStopped or LivePaused when that push is taken down. Nothing else changes it;
// a failed push leaves it as it is. CBroadcastController owns it.
#pragma once

enum class LiveState : int {
  Idle = 0,         // nothing pushed since the live room opened
  Testing = 1,      // the test push was requested or runs
  TestStopped = 2,  // the test push was removed
  Live = 3,         // the live push was requested or runs
  LivePaused = 4,   // the live push was removed
};
