// Start-up and shutdown of the browser engine.
#pragma once

// The browser sub-process split: 0 or more when this process was a browser sub-process
// (the value is its exit code), -1 for the application.
int BrowserExecuteProcess(int argc, char** argv);
bool BrowserInitialize();
void BrowserShutdown();
