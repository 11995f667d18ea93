// Start-up and shutdown of the browser engine: how it draws (chosen before the toolkit
// makes the application object), the process split, the initialisation with the
// program's application object (sandbox off where the engine allows it, the engine on its
// own thread) and the shutdown after the message loop. UI thread.
#pragma once

// Chooses GL or software drawing for the process (brvcef::PrepareGraphics: software, with
// no GL loaded, on a machine without a GPU). Before the QApplication exists.
void BrowserPrepareGraphics();

// The browser sub-process split: 0 or more when this process was a browser sub-process
// (the value is its exit code), -1 for the application.
int BrowserExecuteProcess(int argc, char** argv);
bool BrowserInitialize(int argc, char** argv);
// Closes the browsers still open; safe when the engine never started.
void BrowserShutdown();
