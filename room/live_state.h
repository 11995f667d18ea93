// The broadcast state of the live room, and the phase of each kind of push (live, test).
//
// Each kind of push has one PushPhase, which CBroadcastController moves through one entry
// function per phase. LiveState is what the room reports of them: the kind last started
// and whether it runs (Testing, Live) or was taken down by the speaker (TestStopped,
// LivePaused). A failed or lost push leaves it as it is.
#pragma once

enum class LiveState : int {
  Idle = 0,         // nothing pushed since the live room opened
  Testing = 1,      // the test push was requested or runs
  TestStopped = 2,  // the test push was removed
  Live = 3,         // the live push was requested or runs
  LivePaused = 4,   // the live push was removed
};

enum class PushPhase : int {
  Idle,      // never started since the room opened
  Starting,  // asked for: addresses, channel or publish on their way
  OnAir,     // the engine reported it published
  Lost,      // the connection was lost; put up again until published (an outage)
  Failed,    // the publish failed before it went on air; the speaker may start again
  Pausing,   // the speaker took it down; the engine's report of its removal is awaited
  Paused,    // taken down by the speaker (the test: ended)
  Leaving,   // the room is being left
};

const char* PhaseName(PushPhase phase);
