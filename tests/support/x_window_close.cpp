/*
 * Opens its own connection to the display, searches the window tree for viewable windows with
 * exactly the given title and sends each a WM_DELETE_WINDOW message. The message only asks: the
 * program that owns the window decides what follows.
 */
#include "tests/support/x_window_close.h"

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {
namespace {

std::string TitleOf(Display* dpy, Window w) {
  XTextProperty prop;
  std::string title;
  if (XGetWMName(dpy, w, &prop) && prop.value) {
    title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return title;
}

// Windows with a title below `parent` (Qt's top-level windows sit right below the root
// without a window manager, below its frame with one).
void Collect(Display* dpy, Window parent, const std::string& title, int depth,
             std::vector<Window>& out) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    // A window that is not viewable is passed over together with all below it.
    if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    // A match is not searched further. Otherwise the search goes down to depth 2, three levels
    // below the root.
    if (TitleOf(dpy, children[i]) == title)
      out.push_back(children[i]);
    else if (depth < 2)
      Collect(dpy, children[i], title, depth + 1, out);
  }
  if (children) XFree(children);
}

}  // namespace

bool SendWindowClose(const std::string& display, const std::string& title) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  std::vector<Window> windows;
  Collect(dpy, DefaultRootWindow(dpy), title, 0, windows);
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  for (Window w : windows) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(deleteWindow);
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
  }
  // XSendEvent only queues; this waits until the server has handled the messages.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return !windows.empty();
}

}  // namespace testsupport
