// The program's stage (CLiveWindow) in a window of its own at 1280 x 720, with the skin and
// a lecture's texts, for the benchmarks that push the real stage. UI thread only.
#pragma once

class CLiveWindow;

namespace bench {

// Loads the skin beside the program, shows the stage and gives it (nullptr when it could
// not be made). It lives until the process ends.
CLiveWindow* ShowStage(int argc, char** argv);

}  // namespace bench
