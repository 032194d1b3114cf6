// The Windows desktop session as the desktop tools use it: SendInput's absolute coordinates,
// the GDI capture and its BMP file, a window of this test listed, minimized, restored and
// closed, text typed into it, applications started through the shell, the browser found where
// it is installed, and the recognizer's clear failure where the system has none (wine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/access.h"
#include "desktop/cdp_connection.h"
#include "desktop/input.h"
#include "desktop/launch.h"
#include "desktop/screen.h"
#include "desktop/win/win_session.h"
#include "desktop/windows.h"
#include "platform/win/win_util.h"
#include "support/test_util.h"

namespace kavrin::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Wine's ntdll exports wine_get_version and Windows' does not, so the lookup tells the two apart.
// Tests that need a known, empty prefix run only under Wine.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Drains every message waiting on the calling thread's queue without blocking. Windows this thread
// owns then get painted, shown and destroyed during the waits that follow.
void pump_messages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// A top-level window of this test, painted in one colour, with an edit field filling it.
class TestWindow {
 public:
  // Each instance registers its own class, numbered by count_, since registering a name already in
  // use fails. The class's background brush paints the whole window in colour, and WS_EX_TOPMOST
  // keeps it above other windows so captures and input reach it.
  TestWindow(const std::wstring& title, COLORREF colour, int x, int y, int w, int h) {
    brush_ = ::CreateSolidBrush(colour);
    class_name_ = L"KavrinDesktopTest" + std::to_wstring(++count_);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = class_name_.c_str();
    ::RegisterClassW(&wc);
    hwnd_ =
        ::CreateWindowExW(WS_EX_TOPMOST, class_name_.c_str(), title.c_str(), WS_POPUP | WS_VISIBLE,
                          x, y, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    pump_messages();
  }
  // A class can be unregistered only once its windows are destroyed. The brush is deleted last
  // because the class used it as its background.
  ~TestWindow() {
    if (edit_) ::DestroyWindow(edit_);
    ::DestroyWindow(hwnd_);
    pump_messages();
    ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
    ::DeleteObject(brush_);
  }
  HWND hwnd() const { return hwnd_; }
  // The HWND's value as an integer, the same form the session uses for window ids, so list entries
  // can be matched against it.
  uint64_t id() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd_)); }
  // The edit control fills the client area so that typed text lands in it once it has focus. It is
  // destroyed before its parent in the destructor.
  HWND add_edit() {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    edit_ =
        ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, r.right,
                          r.bottom, hwnd_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    pump_messages();
    return edit_;
  }

 private:
  // Shared by all instances for the life of the process, so each class name differs from every
  // earlier one.
  static inline int count_ = 0;
  HBRUSH brush_ = nullptr;
  std::wstring class_name_;
  HWND hwnd_ = nullptr;
  HWND edit_ = nullptr;
};

// Adding the process id keeps concurrent test runs from finding or acting on each other's windows.
std::wstring unique_title(const wchar_t* what) {
  return std::wstring(L"kavrin ") + what + L" " + std::to_wstring(::GetCurrentProcessId());
}

// The returned pointer points into list and stays valid only while that vector is unchanged.
const WindowEntry* find_entry(const std::vector<WindowEntry>& list, uint64_t id) {
  for (const auto& w : list)
    if (w.id == id) return &w;
  return nullptr;
}

// One element of an accessibility tree, as a browser answers WM_GETOBJECT with it: a role and
// the elements under it. The test owns every node.
class AccNode final : public IAccessible {
 public:
  // Children are raw pointers that are never released; every node lives on the test's stack.
  AccNode(long role, std::vector<AccNode*> kids) : role_(role), kids_(std::move(kids)) {}
  // Answers IUnknown, IDispatch and IAccessible with the same pointer, adding a reference as COM
  // requires; anything else gets E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) ||
        riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Release never deletes. The count starts at 1, and the objects are stack values freed by their
  // scope.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
  // No node reports a parent, so a walk can only go downward from the root.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override {
    *p = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
    *n = static_cast<LONG>(kids_.size());
    return S_OK;
  }
  // Child ids are 1-based as in IAccessible, so id 1 is kids_[0]. Other variant types or ids out
  // of range are refused.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** out) override {
    *out = nullptr;
    if (id.vt != VT_I4 || id.lVal < 1 || id.lVal > static_cast<LONG>(kids_.size()))
      return E_INVALIDARG;
    AccNode* kid = kids_[static_cast<size_t>(id.lVal - 1)];
    kid->AddRef();
    *out = kid;
    return S_OK;
  }
  // Only the node itself has a role. A simple child id is refused, since every child here is a
  // full object reached through get_accChild.
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override {
    if (id.vt != VT_I4 || id.lVal != CHILDID_SELF) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = role_;
    return S_OK;
  }
  // The remaining properties and actions are not answered and return E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR*, VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accLocation(LONG*, LONG*, LONG*, LONG*, VARIANT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG, LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  long role_;
  std::vector<AccNode*> kids_;
  ULONG refs_ = 1;
};

// A window of Chromium's class whose client area answers with `root`'s tree.
LRESULT CALLBACK accessible_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // The root is read from the window's user data, which the test sets after creation. Until then,
  // or when it is null, WM_GETOBJECT falls through to default handling and the window has no tree
  // of its own.
  auto* root = reinterpret_cast<AccNode*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == OBJID_CLIENT && root)
    return ::LresultFromObject(__uuidof(IAccessible), wp, root);
  return ::DefWindowProcW(w, msg, wp, lp);
}

// Windows has no window roles: a browser window with tabs shows its tab strip as a page tab
// list in its accessibility tree, outside the page's document; an app or pop-up window has none.
TEST(WinDesktop, ATabStripOutsideThePageMakesABrowserWindowTabbed) {
  // The class name is the one Chromium's windows use, so the session treats these windows as
  // browser windows and looks at their trees.
  WNDCLASSW wc{};
  wc.lpfnWndProc = accessible_window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Chrome_WidgetWin_1";
  ::RegisterClassW(&wc);
  AccNode tab(ROLE_SYSTEM_PAGETAB, {});
  AccNode strip(ROLE_SYSTEM_PAGETABLIST, {&tab});
  AccNode page_strip(ROLE_SYSTEM_PAGETABLIST, {});
  AccNode document(ROLE_SYSTEM_DOCUMENT, {&page_strip});
  AccNode toolbar(ROLE_SYSTEM_TOOLBAR, {&strip});
  // tabbed_root has a toolbar holding a tab list outside the document, which counts. The
  // document's own empty tab list sits inside the page and does not, so app_root, with only the
  // document, is a pop-up, as is a window with no tree.
  AccNode tabbed_root(ROLE_SYSTEM_CLIENT, {&toolbar, &document});
  AccNode app_root(ROLE_SYSTEM_CLIENT, {&document});
  struct Case {
    AccNode* root;
    std::string role;
  } cases[] = {{&tabbed_root, "browser"}, {&app_root, "pop-up"}, {nullptr, "pop-up"}};
  auto session = win::open_win_session();
  for (const auto& c : cases) {
    // The window is never shown; the role comes from its class and accessibility tree alone.
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"kavrin roles", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                               100, nullptr, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c.root));
    EXPECT_EQ(session->window_role(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(w))), c.role)
        << c.role;
    ::DestroyWindow(w);
  }
  ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

// Maps a pixel onto SendInput's absolute range. With extent 1280, pixel 1 gives 52: 52 × 1280 /
// 65536 = 1.02 rounds down to 1, while 51 gives 0.996, which is 0. Pixel 1279 gives 65485, about
// 1279.004. Points outside clamp, -7 to 0 and 5000 to the last pixel's 65485, and a zero extent
// gives 0.
TEST(WinDesktop, AbsoluteCoordinatesLandOnTheirPixel) {
  struct Case {
    int32_t pixel, extent, want;
  } cases[] = {
      {0, 1280, 0},  {1, 1280, 52},       {640, 1280, 32768}, {1279, 1280, 65485},
      {-7, 1280, 0}, {5000, 1280, 65485}, {1, 3, 21846},      {0, 0, 0},
  };
  // For extent 3, 21846 × 3 = 65538 is just past 65536 and reaches pixel 1, whereas 21845 × 3 =
  // 65535 would still map to 0.
  for (const auto& c : cases)
    EXPECT_EQ(win::absolute_input_coordinate(c.pixel, c.extent), c.want)
        << c.pixel << " of " << c.extent;
  // The system maps the value back as value * extent / 65536, rounded down.
  for (int32_t extent : {640, 800, 1024, 1280, 1366, 1920, 2560, 3840, 7680}) {
    // Every pixel of each common screen width must map back to itself exactly, so no rounding
    // drift appears anywhere across the screen.
    for (int32_t x = 0; x < extent; ++x) {
      int64_t back = int64_t{win::absolute_input_coordinate(x, extent)} * extent / 65536;
      ASSERT_EQ(back, x) << "pixel " << x << " of " << extent;
    }
  }
}

// The capture must be the whole screen in BMP row order, bottom row first, with 4 bytes per pixel.
TEST(WinDesktop, CaptureIsTheScreenBottomUpInTheBmpLayout) {
  auto session = win::open_win_session();
  ASSERT_TRUE(session);
  Point size = session->screen_size();
  ASSERT_GT(size.x, 200);
  ASSERT_GT(size.y, 200);
  // The red window spans x 20 to 139 and y 30 to 119, so its middle is (80, 75).
  TestWindow red(unique_title(L"capture"), RGB(255, 0, 0), 20, 30, 120, 90);
  std::string error;
  std::optional<Capture> cap;
  // The pixel of the window's middle, in a buffer whose first row is the screen's bottom row.
  auto middle = [&](const Capture& c) {
    // Screen row 75 is buffer row height - 1 - 75 because rows are stored bottom-up. Each pixel is
    // 4 bytes, and the first 3 are compared.
    size_t row = c.height - 1 - 75;
    return c.pixels.substr((row * c.width + 80) * 4, 3);
  };
  // Retried for up to 30 seconds, since the new window may not yet be painted when the first
  // capture is taken.
  test::wait_until(
      [&] {
        pump_messages();
        cap = session->capture(static_cast<uint32_t>(size.x), static_cast<uint32_t>(size.y), error);
        return cap && middle(*cap) == std::string("\0\0\xFF", 3);
      },
      "the red window in the capture", std::chrono::seconds(30),
      [&] { return cap ? "capture without the window" : "capture failed: " + error; });
  EXPECT_EQ(cap->width, static_cast<uint32_t>(size.x));
  EXPECT_EQ(cap->height, static_cast<uint32_t>(size.y));
  ASSERT_EQ(cap->pixels.size(), static_cast<size_t>(size.x) * size.y * 4);
  // The file is a 54-byte header followed by the capture bytes unchanged.
  auto bmp = encode_bmp(cap->width, cap->height, cap->pixels);
  ASSERT_TRUE(bmp.ok());
  ASSERT_EQ(bmp->size(), 54 + cap->pixels.size());
  EXPECT_EQ(bmp->substr(0, 2), "BM");
  // Per the BMP header layout, byte 10 holds the offset of the pixel data and byte 28 the bits per
  // pixel.
  EXPECT_EQ(bmp->substr(10, 4), std::string("\x36\0\0\0", 4));
  EXPECT_EQ(bmp->substr(28, 2), std::string("\x20\0", 2));
  // Read back the right way up: the window's middle is red.
  auto rgb = decode_bmp(*bmp);
  ASSERT_TRUE(rgb.ok());
  // Decoded pixels run top-down at 3 bytes each, so the middle is simply row 75.
  EXPECT_EQ(rgb->pixels.substr((75u * rgb->width + 80) * 3, 3), std::string("\xFF\0\0", 3));
}

// Small and odd coordinates check that each move lands on the exact pixel rather than a neighbour.
// The position is polled because a move may not show at once.
TEST(WinDesktop, CursorMovesToTheExactPixel) {
  auto session = win::open_win_session();
  for (Point p : {Point{0, 0}, Point{1, 1}, Point{333, 217}, Point{641, 479}}) {
    ASSERT_TRUE(session->move_cursor(p.x, p.y));
    std::optional<Point> at;
    test::wait_until(
        [&] {
          at = session->cursor_position();
          return at && at->x == p.x && at->y == p.y;
        },
        "the cursor at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")",
        std::chrono::seconds(10),
        [&] {
          return at ? "at (" + std::to_string(at->x) + ", " + std::to_string(at->y) + ")"
                    : std::string("no position");
        });
  }
}

TEST(WinDesktop, OwnWindowIsListedMinimizedAndRestored) {
  auto session = win::open_win_session();
  std::wstring title = unique_title(L"window actions");
  TestWindow win(title, RGB(0, 0, 255), 60, 60, 200, 100);
  std::string narrow_title = platform::win::narrow(title);
  const WindowEntry* entry = nullptr;
  std::vector<WindowEntry> list;
  // Lists afresh on each try and looks the entry up again, because reassigning list frees the
  // entries an earlier pointer referred to.
  auto listed = [&](bool minimized) {
    pump_messages();
    list = session->windows();
    entry = find_entry(list, win.id());
    return entry && entry->minimized == minimized;
  };
  // Title and geometry come through as created, and the class name carries the prefix every
  // TestWindow class uses.
  test::wait_until([&] { return listed(false); }, "the window listed");
  EXPECT_EQ(entry->title, narrow_title);
  EXPECT_THAT(entry->class_name, StartsWith("KavrinDesktopTest"));
  EXPECT_EQ(entry->x, 60);
  EXPECT_EQ(entry->width, 200);
  // The listing text names each window in quotes followed by its id.
  EXPECT_THAT(list_windows_text(*session).output, HasSubstr("\"" + narrow_title + "\" id="));

  // The query is matched without case, the success names it as given.
  Outcome min = window_action_by_title(*session, "KAVRIN WINDOW ACTIONS", "minimize");
  EXPECT_EQ(min.output, "Minimized 'KAVRIN WINDOW ACTIONS'");
  // The minimize is checked both in the session's list and directly through IsIconic.
  test::wait_until([&] { return listed(true); }, "the window minimized");
  EXPECT_TRUE(::IsIconic(win.hwnd()));
  // Restoring finds the same window by its exact title.
  Outcome restored = window_action_by_title(*session, narrow_title, "restore");
  EXPECT_TRUE(restored.success) << restored.output;
  test::wait_until([&] { return listed(false); }, "the window restored");
  EXPECT_FALSE(::IsIconic(win.hwnd()));
}

// WM_CLOSE is handled on the thread that owns the window, so the window lives on its own thread,
// which keeps pumping. If this thread owned it, nothing would answer while the close action waits.
TEST(WinDesktop, CloseActionClosesTheWindowAndSaysSo) {
  auto session = win::open_win_session();
  std::wstring title = unique_title(L"closing");
  std::atomic<HWND> created{nullptr};
  // The window's own thread answers WM_CLOSE while the action waits.
  std::thread owner([&] {
    TestWindow w(title, RGB(0, 255, 0), 420, 420, 120, 60);
    created = w.hwnd();
    // DefWindowProcW destroys the window on WM_CLOSE, which ends the loop.
    // MsgWaitForMultipleObjects sleeps until input arrives or 100 ms pass.
    while (::IsWindow(w.hwnd())) {
      pump_messages();
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
  });
  // created is atomic because the owner thread writes it and this thread reads it.
  test::wait_until([&] { return created.load() != nullptr; }, "the window created");
  std::string query = platform::win::narrow(title);
  Outcome closed = window_action_by_title(*session, query, "close");
  // Joining first means the window is gone before the outcome is checked.
  owner.join();
  EXPECT_TRUE(closed.success) << closed.output;
  EXPECT_EQ(closed.output, "Closed 1 window(s) matching '" + query + "'");
  EXPECT_FALSE(::IsWindow(created.load()));
}

// The field needs focus before typing, so the window is activated, the edit is focused, and focus
// is polled until it holds.
TEST(WinDesktop, TypedTextReachesTheFocusedField) {
  auto session = win::open_win_session();
  TestWindow win(unique_title(L"typing"), RGB(255, 255, 255), 300, 200, 300, 40);
  HWND edit = win.add_edit();
  session->activate(win.id());
  ::SetFocus(edit);
  test::wait_until(
      [&] {
        pump_messages();
        return ::GetFocus() == edit;
      },
      "the edit field focused");
  // Beyond ASCII and beyond the 16-bit plane: the second needs a surrogate pair.
  auto typed = type_text(*session, "h\xC3\xA9llo \xF0\x9F\x98\x80");
  ASSERT_TRUE(typed.ok()) << typed.error().message();
  // Seven characters: h, é, l, l, o, space and the emoji. In the field's UTF-16 text the emoji
  // takes two units, so the wide string holds eight.
  EXPECT_THAT(typed->output, StartsWith("Typed 7 characters (foreground: "));
  std::wstring want = L"h\u00e9llo \U0001F600";
  std::wstring got;
  // Polled for up to 30 seconds because injected input is processed asynchronously. On failure the
  // message shows what the field held.
  test::wait_until(
      [&] {
        pump_messages();
        wchar_t buf[64] = {};
        int n = ::GetWindowTextW(edit, buf, 64);
        got.assign(buf, n > 0 ? n : 0);
        return got == want;
      },
      "the typed text in the field", std::chrono::seconds(30),
      [&] { return "field holds: " + platform::win::narrow(got); });
}

// The failure text is known in advance only under Wine, where the recognizer is absent.
TEST(WinDesktop, RecognitionWithoutTheSystemRecognizerFailsClearly) {
  if (!under_wine()) GTEST_SKIP() << "the system has a recognizer";
  RgbImage image;
  image.width = 8;
  image.height = 8;
  // An 8 by 8 white RGB image at 3 bytes per pixel.
  image.pixels.assign(8 * 8 * 3, '\xFF');
  auto reading = module_desktop_access().recognize(image);
  ASSERT_FALSE(reading.ok());
  EXPECT_THAT(reading.error().message(),
              StartsWith("OCR engine unavailable: Windows.Media.Ocr.OcrEngine is not available on "
                         "this system (HRESULT 0x80040154)"));
}

// Runs only under Wine, where the table's paths are fixed. Notepad and cmd resolve through the
// table regardless of case. Other names get ".exe" appended unless they already end in lowercase
// ".exe", so "app.EXE" becomes "app.EXE.exe". An existing file is taken as is, while an existing
// directory still gets ".exe".
TEST(WinDesktop, ApplicationNamesResolveThroughTheTableElseAsExe) {
  if (!under_wine()) GTEST_SKIP() << "the table's files differ between machines";
  test::TempDir dir;
  std::filesystem::path own = dir.path() / "tool.bin";
  std::ofstream(own) << "x";
  struct Case {
    std::string name;
    std::filesystem::path want;
  } cases[] = {
      {"Notepad", L"C:\\Windows\\System32\\notepad.exe"},
      {"cmd", L"C:\\Windows\\System32\\cmd.exe"},
      {"excel", L"excel.exe"},  // no Office here: the shell's search
      {"app.EXE", L"app.EXE.exe"},
      {"tool.exe", L"tool.exe"},
      {"", L".exe"},
      {platform::win::narrow(own.wstring()), own},
      {platform::win::narrow(dir.path().wstring()), dir.path().wstring() + L".exe"},
  };
  for (const auto& c : cases) {
    auto got = resolve_app(c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->wstring(), c.want.wstring()) << c.name;
  }
}

TEST(WinDesktop, LaunchPassesTheJoinedArgumentsOrSaysWhyNot) {
  test::TempDir dir;
  std::filesystem::path out = dir.path() / "launched.txt";
  // The arguments are joined with spaces into one command line, and the outcome repeats them.
  Outcome started =
      launch_app("cmd", {"/c", "echo", "started>", platform::win::narrow(out.wstring())});
  EXPECT_TRUE(started.success) << started.output;
  EXPECT_EQ(started.output,
            "Launched cmd with args: /c echo started> " + platform::win::narrow(out.wstring()));
  EXPECT_TRUE(started.duration_ms);
  // Launching does not wait for the program to finish, so the file cmd writes is polled.
  test::wait_until([&] { return test::read_file(out).starts_with("started"); },
                   "the launched command's file");
  // An unknown program fails with no duration.
  Outcome missing = launch_app("kavrin-no-such-app", {});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.output, "Could not launch kavrin-no-such-app: file not found");
  EXPECT_FALSE(missing.duration_ms);
}

TEST(WinDesktop, BrowserIsFoundWhereItIsInstalled) {
  if (!under_wine()) GTEST_SKIP() << "installs nothing on a real machine";
  std::filesystem::path chrome = L"C:\\Program Files (x86)\\Google\\Chrome\\Application";
  // Checking that the folder is absent first keeps the cleanup below from deleting a real
  // installation.
  ASSERT_FALSE(std::filesystem::exists(chrome)) << "a browser is installed in this prefix";
  EXPECT_FALSE(find_browser());
  std::filesystem::create_directories(chrome);
  // A two-byte file at the expected path is enough for find_browser to return it.
  std::ofstream(chrome / "chrome.exe") << "MZ";
  auto found = find_browser();
  // The Google folder is removed before the asserts, so a failure leaves no browser behind for
  // later tests.
  std::filesystem::remove_all(chrome.parent_path().parent_path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), (chrome / "chrome.exe").wstring());
}

}  // namespace
}  // namespace kavrin::desktop
