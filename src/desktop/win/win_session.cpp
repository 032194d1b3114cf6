#include "desktop/win/win_session.h"

#include <oleacc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win/win_util.h"

namespace kavrin::desktop::win {

namespace {

using platform::win::narrow;

HWND hwnd_of(uint64_t id) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

uint64_t id_of(HWND w) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(w));
}

bool send_one(INPUT& input) {
  return ::SendInput(1, &input, sizeof(INPUT)) == 1;
}

bool send_mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return send_one(in);
}

bool send_key(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return send_one(in);
}

// The window's text or class name, at most `cap` - 1 UTF-16 units.
std::string window_text(HWND w, int cap, bool class_name) {
  std::wstring buf(static_cast<size_t>(cap), L'\0');
  int n = class_name ? ::GetClassNameW(w, buf.data(), cap) : ::GetWindowTextW(w, buf.data(), cap);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return narrow(buf);
}

BOOL CALLBACK collect_window(HWND w, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<WindowEntry>*>(param);
  if (!::IsWindowVisible(w)) return TRUE;
  WindowEntry e;
  e.title = window_text(w, 256, false);
  if (e.title.empty()) return TRUE;
  e.id = id_of(w);
  e.class_name = window_text(w, 128, true);
  RECT r{};
  if (::GetWindowRect(w, &r)) {
    e.x = r.left;
    e.y = r.top;
    e.width = r.right - r.left;
    e.height = r.bottom - r.top;
  }
  e.minimized = ::IsIconic(w) != 0;
  e.owner = id_of(::GetWindow(w, GW_OWNER));
  DWORD pid = 0;
  if (::GetWindowThreadProcessId(w, &pid) != 0) e.pid = pid;
  e.local = true;  // the system names the owning process itself
  e.owner_pid = e.pid;
  out->push_back(std::move(e));
  return TRUE;
}

// How many elements of a window's accessibility tree a role check looks at, and how deep: a
// browser's own controls are a few hundred; the pages' trees are not walked.
constexpr int kRoleWalkElements = 3000;
constexpr int kRoleWalkDepth = 40;

// COM on this thread for one call: joins the multithreaded apartment unless the thread is in
// one already.
struct ComScope {
  bool joined = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ~ComScope() {
    if (joined) ::CoUninitialize();
  }
};

long accessible_role(IAccessible* acc, VARIANT child) {
  VARIANT role;
  ::VariantInit(&role);
  if (FAILED(acc->get_accRole(child, &role))) return 0;
  long r = role.vt == VT_I4 ? role.lVal : 0;
  ::VariantClear(&role);
  return r;
}

// Whether the subtree under `acc` holds a page tab list (a browser's tab strip) outside any
// document: a web page can show tab lists of its own, inside its document.
bool holds_tab_strip(IAccessible* acc, int depth, int& budget) {
  if (depth > kRoleWalkDepth || budget <= 0) return false;
  long count = 0;
  if (FAILED(acc->get_accChildCount(&count)) || count <= 0) return false;
  count = std::min<long>(count, budget);
  std::vector<VARIANT> kids(static_cast<size_t>(count));
  long got = 0;
  if (FAILED(::AccessibleChildren(acc, 0, count, kids.data(), &got))) return false;
  bool found = false;
  for (long i = 0; i < got; ++i) {
    VARIANT& kid = kids[static_cast<size_t>(i)];
    if (!found && budget-- > 0) {
      if (kid.vt == VT_DISPATCH && kid.pdispVal) {
        IAccessible* child = nullptr;
        if (SUCCEEDED(kid.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                   reinterpret_cast<void**>(&child))) &&
            child) {
          VARIANT self;
          self.vt = VT_I4;
          self.lVal = CHILDID_SELF;
          long role = accessible_role(child, self);
          if (role == ROLE_SYSTEM_PAGETABLIST)
            found = true;
          else if (role != ROLE_SYSTEM_DOCUMENT)
            found = holds_tab_strip(child, depth + 1, budget);
          child->Release();
        }
      } else if (kid.vt == VT_I4) {
        found = accessible_role(acc, kid) == ROLE_SYSTEM_PAGETABLIST;
      }
    }
    ::VariantClear(&kid);
  }
  return found;
}

// GDI objects of one capture, released in the reverse order of their making.
struct GdiCapture {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ kept = nullptr;
  ~GdiCapture() {
    if (kept) ::SelectObject(memory, kept);
    if (bitmap) ::DeleteObject(bitmap);
    if (memory) ::DeleteDC(memory);
    if (screen) ::ReleaseDC(nullptr, screen);
  }
};

class WinSession final : public DesktopSession {
 public:
  Point screen_size() override {
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }

  bool move_cursor(int32_t x, int32_t y) override {
    Point size = screen_size();
    return send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, absolute_input_coordinate(x, size.x),
                      absolute_input_coordinate(y, size.y));
  }

  std::optional<Point> cursor_position() override {
    POINT p{};
    if (!::GetCursorPos(&p)) return std::nullopt;
    return Point{p.x, p.y};
  }

  bool button(MouseButton b, bool down) override {
    DWORD flag = b == MouseButton::Right    ? (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP)
                 : b == MouseButton::Middle ? (down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP)
                                            : (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    return send_mouse(flag);
  }

  bool wheel(int32_t notches) override {
    // Positive notches scroll toward the user: a negative wheel delta.
    return send_mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(-notches * WHEEL_DELTA));
  }

  bool key(uint16_t vk, bool down) override { return send_key(vk, 0, down ? 0 : KEYEVENTF_KEYUP); }

  void begin_typing(std::u32string_view) override {}

  TypeStep type_code_point(char32_t cp) override {
    wchar_t units[2];
    int n = 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
      units[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<wchar_t>(cp);
    }
    for (int i = 0; i < n; ++i) {
      if (!send_key(0, units[i], KEYEVENTF_UNICODE)) return TypeStep::PressFailed;
      if (!send_key(0, units[i], KEYEVENTF_UNICODE | KEYEVENTF_KEYUP))
        return TypeStep::ReleaseFailed;
    }
    return TypeStep::Done;
  }

  void end_typing() override {}

  std::optional<Capture> capture(uint32_t width, uint32_t height, std::string& error) override {
    GdiCapture g;
    g.screen = ::GetDC(nullptr);
    if (!g.screen) return fail(error, "GetDC failed");
    g.memory = ::CreateCompatibleDC(g.screen);
    if (!g.memory) return fail(error, "CreateCompatibleDC failed");
    int w = static_cast<int>(width), h = static_cast<int>(height);
    g.bitmap = ::CreateCompatibleBitmap(g.screen, w, h);
    if (!g.bitmap) return fail(error, "CreateCompatibleBitmap failed");
    g.kept = ::SelectObject(g.memory, g.bitmap);
    if (!::BitBlt(g.memory, 0, 0, w, h, g.screen, 0, 0, SRCCOPY))
      return fail(error, "BitBlt failed");
    Capture cap;
    cap.width = width;
    cap.height = height;
    cap.pixels.assign(static_cast<size_t>(width) * height * 4, '\0');
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // positive: rows bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(cap.pixels.size());
    int lines =
        ::GetDIBits(g.memory, g.bitmap, 0, height, cap.pixels.data(), &info, DIB_RGB_COLORS);
    if (lines == 0) return fail(error, "GetDIBits failed");
    return cap;
  }

  std::vector<WindowEntry> windows() override {
    std::vector<WindowEntry> out;
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<uint64_t> active_window() override {
    HWND w = ::GetForegroundWindow();
    if (!w) return std::nullopt;
    return id_of(w);
  }

  // Windows has no window roles. A browser's window with tabs shows its tab strip as a page
  // tab list in its accessibility tree (Chromium's and Firefox's both); an app or pop-up
  // window has none, and a tab list of a page lies inside the page's document.
  std::string window_role(uint64_t id) override {
    ComScope com;
    IAccessible* acc = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(hwnd_of(id), OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&acc))) ||
        !acc)
      return {};
    int budget = kRoleWalkElements;
    bool tabbed = holds_tab_strip(acc, 0, budget);
    acc->Release();
    return tabbed ? "browser" : "pop-up";
  }

  void minimize(uint64_t id) override { ::ShowWindow(hwnd_of(id), SW_MINIMIZE); }
  void maximize(uint64_t id) override { ::ShowWindow(hwnd_of(id), SW_SHOWMAXIMIZED); }
  void restore(uint64_t id) override { ::ShowWindow(hwnd_of(id), SW_RESTORE); }
  void activate(uint64_t id) override { ::SetForegroundWindow(hwnd_of(id)); }
  void request_close(uint64_t id) override { ::PostMessageW(hwnd_of(id), WM_CLOSE, 0, 0); }

 private:
  static std::optional<Capture> fail(std::string& error, const char* text) {
    error = text;
    return std::nullopt;
  }
};

}  // namespace

int32_t absolute_input_coordinate(int32_t pixel, int32_t extent) {
  if (extent <= 0) return 0;
  int64_t p = std::clamp<int64_t>(pixel, 0, extent - 1);
  return static_cast<int32_t>(std::min<int64_t>((p * 65536 + extent - 1) / extent, 65535));
}

std::unique_ptr<DesktopSession> open_win_session() {
  return std::make_unique<WinSession>();
}

}  // namespace kavrin::desktop::win
