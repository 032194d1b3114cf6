// A test window: a title, optionally a line of text in a large font, a known pixel pattern, and
// a transient dialog opened instead of closing. Like toolkit windows it names its process
// (_NET_WM_PID) unless told not to. Prints "ready X Y" (its origin on the screen) once it is
// shown. With --orphan the process that connected to the X server ends at once, and a child
// it forked keeps the connection and shows the window: the server names a dead process as the
// window's owner.
//   x_fixture --title T [--class C] [--text S] [--pattern] [--dialog-on-close D] [--x X --y Y]
//             [--size PIXELS] [--font FAMILY] [--no-pid] [--orphan]
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void set_title(Display* d, Window w, const std::string& title) {
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XStoreName(d, w, title.c_str());
}

Window make_window(Display* d, int x, int y, int w, int h, const std::string& title,
                   const std::string& cls, bool pid) {
  int s = DefaultScreen(d);
  Window win =
      XCreateSimpleWindow(d, RootWindow(d, s), x, y, w, h, 0, BlackPixel(d, s), WhitePixel(d, s));
  set_title(d, win, title);
  XClassHint hint;
  std::string name = "x_fixture";
  hint.res_name = name.data();
  std::string c = cls;
  hint.res_class = c.data();
  XSetClassHint(d, win, &hint);
  if (pid) {
    long self = ::getpid();
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
  }
  XSizeHints size{};
  size.flags = USPosition | PPosition;
  size.x = x;
  size.y = y;
  XSetWMNormalHints(d, win, &size);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, win, &del, 1);
  XSelectInput(d, win, ExposureMask | StructureNotifyMask);
  return win;
}

void draw(Display* d, Window w, const std::string& text, bool pattern, const std::string& font_name,
          int size) {
  int s = DefaultScreen(d);
  GC gc = DefaultGC(d, s);
  XClearWindow(d, w);
  if (pattern) {
    // Top half red, bottom half blue, a green 10x10 square at the top-left corner.
    XSetForeground(d, gc, 0xFF0000);
    XFillRectangle(d, w, gc, 0, 0, 200, 50);
    XSetForeground(d, gc, 0x0000FF);
    XFillRectangle(d, w, gc, 0, 50, 200, 50);
    XSetForeground(d, gc, 0x00FF00);
    XFillRectangle(d, w, gc, 0, 0, 10, 10);
  }
  if (!text.empty()) {
    std::string pattern_name = font_name + ":pixelsize=" + std::to_string(size);
    XftFont* font = XftFontOpenName(d, s, pattern_name.c_str());
    XftDraw* xd = XftDrawCreate(d, w, DefaultVisual(d, s), DefaultColormap(d, s));
    XftColor black;
    XftColorAllocName(d, DefaultVisual(d, s), DefaultColormap(d, s), "black", &black);
    XftDrawStringUtf8(xd, &black, font, 40, size * 2 + 20,
                      reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()));
    XftColorFree(d, DefaultVisual(d, s), DefaultColormap(d, s), &black);
    XftDrawDestroy(xd);
    XftFontClose(d, font);
  }
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Fixture", cls = "KavrinFixture", text, dialog, font = "Noto Sans CJK SC";
  int size = 40;
  bool pattern = false, pid = true, orphan = false;
  int x = 200, y = 150;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--title")
      title = next();
    else if (a == "--class")
      cls = next();
    else if (a == "--text")
      text = next();
    else if (a == "--pattern")
      pattern = true;
    else if (a == "--dialog-on-close")
      dialog = next();
    else if (a == "--x")
      x = std::atoi(next().c_str());
    else if (a == "--y")
      y = std::atoi(next().c_str());
    else if (a == "--size")
      size = std::atoi(next().c_str());
    else if (a == "--font")
      font = next();
    else if (a == "--no-pid")
      pid = false;
    else if (a == "--orphan")
      orphan = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  if (orphan) {
    pid_t child = ::fork();
    if (child < 0) return 3;
    if (child > 0) ::_exit(0);
  }
  int width = text.empty() ? 200 : size == 40 ? 560 : 1200;
  int height = text.empty() ? 100 : size * 4;
  Window win = make_window(d, x, y, width, height, title, cls, pid);
  XMapWindow(d, win);
  Window dlg = 0;
  bool announced = false;
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  while (true) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == Expose && ev.xexpose.window == win && ev.xexpose.count == 0) {
      draw(d, win, text, pattern, font, size);
      if (!announced) {
        announced = true;
        Window child;
        int ox = 0, oy = 0;
        XSync(d, False);
        XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);
        std::printf("ready %d %d\n", ox, oy);
        std::fflush(stdout);
      }
    } else if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
               static_cast<Atom>(ev.xclient.data.l[0]) == del) {
      if (ev.xclient.window == win && !dialog.empty()) {
        if (!dlg) {
          dlg = make_window(d, x + 40, y + 40, 200, 100, dialog, "KavrinDialog", pid);
          XSetTransientForHint(d, dlg, win);
          XMapWindow(d, dlg);
          XFlush(d);
        }
        continue;
      }
      if (ev.xclient.window == dlg) {
        XDestroyWindow(d, dlg);
        dlg = 0;
        XFlush(d);
        continue;
      }
      break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
