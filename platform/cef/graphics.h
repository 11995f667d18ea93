// How the browser's view draws, chosen once per process before the QApplication exists:
// through GL on a GPU, or in software with no GL in the process at all, so that a machine
// without a GPU never loads a software GL rasteriser (Mesa's llvmpipe and its LLVM, about
// 33 MB) nor starts its threads. Without a GPU the X platform gets no GL integration
// (QT_XCB_GL_INTEGRATION=none), Qt Quick behind the view draws in software and Chromium
// composes without a GPU; with one, nothing changes.
//
// BRV_GRAPHICS chooses: "gpu" or "software"; unset (or anything else) chooses by the
// machine: software when QT_QUICK_BACKEND is "software" or no render node of a GPU
// (/dev/dri/renderD*) can be opened. Variables the user set (not empty) are left as they are.
//
// Threads: PrepareGraphics on the main thread before the application object and before
// any other thread reads the environment. Owns nothing.
#pragma once
#include <string>

namespace brvcef {

enum class Graphics { Software, Gpu };

struct GraphicsFacts {
  std::string choice;        // BRV_GRAPHICS
  std::string quickBackend;  // QT_QUICK_BACKEND
  bool renderNode = false;   // a GPU's render node can be opened
};

Graphics ChooseGraphics(const GraphicsFacts& facts);
// The facts of this process and machine.
GraphicsFacts ReadGraphicsFacts();
// Chooses and sets the process up for the choice; returns it.
Graphics PrepareGraphics();

}  // namespace brvcef
