// The engine's events as the event handler posts them to the live room's window (message
// numbers and records: rtc/rtc_messages.h), unpacked for the broadcast controller. Apart
// from any window, so that an event's way to the labels runs without a display.
//
// UI thread. The records stay the message's: they are read, not kept.
#pragma once
#include "platform/os/win_types.h"
#include "room/broadcast_controller.h"

// True when `message` is one of the engine's events.
bool DeliverEngineEvent(CBroadcastController& controller, UINT message, WPARAM wParam,
                        LPARAM lParam);
