// Records what input reaches a window, one line per event, flushed at once, into the file named
// by its first argument: "key_down <keysym hex> <text>", "key_up <keysym hex>",
// "button_down <n> <x> <y>", "button_up <n> <x> <y>". The text is the character the keysym
// stands for (Return as "\n", Tab as "\t"), read from the client's own keymap, so it does not
// depend on the locale. Writes "ready" once it holds the focus.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string text_of(KeySym sym) {
  if (sym == XK_Return) return "\\n";
  if (sym == XK_Tab) return "\\t";
  if ((sym & 0xFF000000) == 0x01000000) return utf8(sym & 0xFFFFFF);
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return utf8(sym);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  int s = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, RootWindow(d, s), 50, 50, 700, 500, 0, BlackPixel(d, s),
                                   WhitePixel(d, s));
  XStoreName(d, win, "Kavrin Recorder");
  XSizeHints size{};
  size.flags = USPosition | PPosition;
  size.x = 50;
  size.y = 50;
  XSetWMNormalHints(d, win, &size);
  XSelectInput(d, win,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask |
                   FocusChangeMask);
  XMapWindow(d, win);
  // A focus request can race the window manager's own handling of the new window (and fails
  // while the window is not yet viewable): errors are ignored and the request is repeated until
  // the server reports the focus here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool ready = false;
  while (true) {
    if (!ready) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      if (focus == win) {
        ready = true;
        std::fprintf(out, "ready\n");
        std::fflush(out);
      } else {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, win, &attrs) && attrs.map_state == IsViewable)
          XSetInputFocus(d, win, RevertToParent, CurrentTime);
        XSync(d, False);
        if (!XPending(d)) {
          usleep(20000);
          continue;
        }
      }
    }
    XEvent ev;
    XNextEvent(d, &ev);
    switch (ev.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case KeyPress:
      case KeyRelease: {
        // The symbol Shift selects when it is held and the key has one; else the first.
        auto code = static_cast<KeyCode>(ev.xkey.keycode);
        KeySym sym = (ev.xkey.state & ShiftMask) ? XkbKeycodeToKeysym(d, code, 0, 1) : NoSymbol;
        if (sym == NoSymbol) sym = XkbKeycodeToKeysym(d, code, 0, 0);
        if (ev.type == KeyPress)
          std::fprintf(out, "key_down %lx %s\n", sym, text_of(sym).c_str());
        else
          std::fprintf(out, "key_up %lx\n", sym);
        std::fflush(out);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::fprintf(out, "%s %u %d %d\n", ev.type == ButtonPress ? "button_down" : "button_up",
                     ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root);
        std::fflush(out);
        break;
      default:
        break;
    }
  }
}
