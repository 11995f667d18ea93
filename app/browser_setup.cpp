#include "app/browser_setup.h"

// The browser engine runs its helper processes itself; the application never is one.
int BrowserExecuteProcess(int, char**) { return -1; }
bool BrowserInitialize() { return true; }
void BrowserShutdown() {}
