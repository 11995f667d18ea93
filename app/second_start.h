// A second start of the program while it runs (the launcher, a quorvelbrivane:// link): the
// second process hands its first argument to this one (os::InstanceChannel) and ends. Here,
// on the UI thread: the live room comes to the front (a live code is not taken while a room
// is open); the login window comes to the front and, given a live code, signs in with it as
// its button does.
#pragma once
#include <string>

#include "platform/os/win_types.h"

class CLoginWindow;

// Starts listening under the single-instance name (call while holding the lock).
void ListenForSecondStarts(const std::string& name);
// Hands the argument to the running instance: true when it took it (this process ends).
bool HandToRunningInstance(const std::string& name, const std::string& firstArgument);

// The window a second start goes to: the login window while it shows (null after), then
// the live room.
void SecondStartsGoToLogin(CLoginWindow* login);
void SecondStartsGoToRoom(HWND room);
