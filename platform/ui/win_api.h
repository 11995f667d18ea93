// Window functions on handles, for code that holds an HWND rather than the window
// object: geometry, showing, repainting, focus, parent.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/ui_types.h"

BOOL GetClientRect(HWND hwnd, RECT* rc);
BOOL GetWindowRect(HWND hwnd, RECT* rc);  // screen coordinates (a child: of its area)
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
// x, y: inside the parent for a child window, on the screen otherwise.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint = TRUE);
BOOL ShowWindow(HWND hwnd, int cmd);  // SW_HIDE, SW_SHOW, SW_SHOWMAXIMIZED, ...
BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL DestroyWindow(HWND hwnd);
HWND SetFocus(HWND hwnd);
// The window holding a child window, or the owner of a top-level one; null when none.
HWND GetParent(HWND hwnd);
BOOL SetWindowText(HWND hwnd, const std::string& text);
// The window system's id of the window (an X window), for libraries that draw into it;
// the window becomes a native one, its parents stay as they are. 0 when there is none
// (no such window, or not on X11: Wayland, Qt's offscreen platform).
std::uintptr_t GetNativeWindowId(HWND hwnd);
