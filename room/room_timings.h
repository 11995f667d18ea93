// The live room's periods, in milliseconds. The defaults are the program's; tests shorten
// them (CMainFrame::SetTimings, or the controller's constructor) without changing what
// happens.
#pragma once

struct RoomTimings {
  int commentPageMs = 500;      // tries to load the comment page
  int resizeRepaintMs = 1000;   // repaint check after a resize
  int repushMs = 3500;          // push again after a rejoin
  int repushRecheckMs = 1000;   // a re-push waits again while the old push's removal is due
  int platformRetryMs = 5000;   // a refused state call is made again (doubling, up to 60 s)
  int pushCheckMs = 15000;      // is the live push still on?
  int onAirTickMs = 250;        // the time on air is looked at (shown when its text changes)
  int maximizeRepaintMs = 200;  // repaint after maximise or restore
  int audioTestMs = 2000;       // the audio test window opens by itself
  int debounceMs = 2000;        // least time between two accepted clicks of a button
  int heartbeatMs = 1000;       // one count of the worker thread
  int statisticsEvery = 30;     // counts between two statistics calls
  int callDeadlineMs = 10000;   // a platform call made during the broadcast
  int leaveCallMs = 2000;       // each platform call of leaving
  int quitDeadlineMs = 5500;    // leaving ends the room by then, answered or not
};
