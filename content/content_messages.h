// Window messages of the content area, its source windows and the dialogs that talk to
// the live room. wParam as noted, lParam 0. The LiveInfo of WM_LIVE_INFO_CHANGED is posted
// with os::PostRecord: the message owns it and frees it after handling (or when it is
// dropped); the receiver reads it through wParam and never frees it.
#pragma once
#include "platform/os/win_types.h"

inline constexpr UINT WM_PDF_PAGE_TEXT = WM_USER + 325;          // 1349, const char* text, sent
inline constexpr UINT WM_CONTENT_STATE = WM_USER + 326;          // 1350, 1 source shown, 0 none
inline constexpr UINT WM_OPEN_SPEAKER_CAMERA = WM_USER + 327;    // 1351, camera list index
inline constexpr UINT WM_LIVE_INFO_CHANGED = WM_USER + 328;      // 1352, LiveInfo* (a record)
inline constexpr UINT WM_SPEAKER_CAMERA_CLOSED = WM_USER + 329;  // 1353
inline constexpr UINT WM_OPEN_AUDIO_TEST = WM_USER + 330;        // 1354, to the live room itself
inline constexpr UINT WM_CAMERA_RATIO_CHANGED = WM_USER + 331;   // 1355
inline constexpr UINT WM_SCREEN_RATIO_CHANGED = WM_USER + 332;   // 1356
inline constexpr UINT WM_CAMERA_LOST = WM_USER + 333;  // 1357, camera window -> content area
// 1358, screen window -> content area: the shared screen is over (CDesktopWindow::End)
inline constexpr UINT WM_SCREEN_SHARE_ENDED = WM_USER + 334;
