/*
 * Routes the argument of a later start to whichever window is registered here. Two plain pointers,
 * set as the windows come and go, choose the target: the room wins over the login window, and with
 * neither set the argument is only logged.
 */
#include "app/second_start.h"

#include <memory>

#include "base/command_line.h"
#include "base/log.h"
#include "dialogs/login_window.h"
#include "platform/os/instance_channel.h"
#include "platform/ui/win_api.h"

namespace {

CLoginWindow* g_login = nullptr;
HWND g_room = nullptr;

void OnSecondStart(const std::string& argument) {
  VLOG()->info("a second start: {}", MaskedArgument(argument));
  const std::string liveCode = LiveCodeFromArgument(argument);
  if (g_room) {
    if (!liveCode.empty()) VLOG()->info("the live room is open: the live code is not taken");
    ::ShowWindow(g_room, SW_SHOW);
    return;
  }
  if (g_login) {
    ::ShowWindow(g_login->GetHWND(), SW_SHOW);
    if (!liveCode.empty()) g_login->SignInWithCode(liveCode);
  }
}

}  // namespace

void ListenForSecondStarts(const std::string& name) {
  static std::unique_ptr<os::InstanceChannel> channel;  // for the life of the process
  channel = std::make_unique<os::InstanceChannel>();
  if (!channel->Listen(name, OnSecondStart))
    VLOG()->warn("a second start cannot reach this one: no socket beside the lock");
}

bool HandToRunningInstance(const std::string& name, const std::string& firstArgument) {
  return os::InstanceChannel::Send(name, firstArgument);
}

void SecondStartsGoToLogin(CLoginWindow* login) { g_login = login; }
void SecondStartsGoToRoom(HWND room) { g_room = room; }
