// One side of bench_stage_camera, run in a process of its own: the stage at 1280 x 720
// with a moving speaker camera and a content camera that delivers one frame a second,
// captured and pushed by the engine to `url` for `seconds` after the publish.
//   "ours": the content camera is the program's camera window (read on its own thread);
//   "ui":   the same camera read in a 50 ms timer on the UI thread, a read waiting for
//           the camera's next frame.
// Prints one line "side-stats {json}" at the end. Returns the exit code.
#pragma once
#include <string>

int RunSide(int argc, char** argv, const std::string& side, const std::string& url, int seconds,
            const std::string& workDir);
