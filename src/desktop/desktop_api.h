// The interface between the desktop tools and the `desktop` module, which holds the windowing
// system's client library (X11 with XTest) and the OCR engine (tesseract), so that only runs
// that touch the desktop pay for loading them. Only standard-library types cross the boundary;
// module and program are built together.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::desktop {

enum class MouseButton { Left, Right, Middle };

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// One top-level window as the window manager lists it, in the manager's list order.
struct WindowEntry {
  uint64_t id = 0;
  std::string title;       // raw, as the window gives it; may be empty
  std::string class_name;  // the class part of the window's class hint
  int32_t x = 0, y = 0;    // outer frame in screen coordinates
  int32_t width = 0, height = 0;
  bool minimized = false;
  uint64_t owner = 0;  // the window it is transient for, 0 when none
  // The process that says it owns the window (_NET_WM_PID on X11), 0 when the window does not
  // say.
  int64_t pid = 0;
  // Whether the window's client runs on this machine (X11: its WM_CLIENT_MACHINE names this
  // host), so that `pid` names a process here: over `ssh -X` it is a remote one.
  bool local = false;
  // The process of the client that made the window, as the windowing system itself tells (X11:
  // the X-Resource extension, from the connection's peer; Windows: the window's thread), which
  // no client can set; 0 when it names none (a client over the network). nullopt where the
  // system cannot tell (an X server without the extension): then only `pid` and `local` say.
  std::optional<int64_t> owner_pid;
};

// A screen capture: 4 bytes per pixel (blue, green, red, fourth byte as captured), rows
// bottom-up, exactly 4 x width bytes per row.
struct Capture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};

// A decoded image handed to the OCR engine: 3 bytes per pixel (red, green, blue), rows
// top-down.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};

struct OcrWord {
  std::string text;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct OcrReading {
  std::string text;
  std::vector<OcrWord> words;
};

// One connection to the graphical session, used by one tool call on one thread. Input calls
// return false when the server refuses the event; nothing waits inside them.
class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  virtual Point screen_size() = 0;
  virtual bool move_cursor(int32_t x, int32_t y) = 0;
  virtual std::optional<Point> cursor_position() = 0;
  virtual bool button(MouseButton button, bool down) = 0;
  // Wheel notches at the cursor: positive scrolls down (toward the user).
  virtual bool wheel(int32_t notches) = 0;
  // A key by its virtual-key code (the desktop tools' key table).
  virtual bool key(uint16_t vk, bool down) = 0;
  enum class TypeStep { Done, PressFailed, ReleaseFailed };
  // Announces the text about to be typed, so keys it lacks can be lent out in batches.
  virtual void begin_typing(std::u32string_view text) = 0;
  // Types one code point: one press and one release.
  virtual TypeStep type_code_point(char32_t cp) = 0;
  // Puts back whatever type_code_point borrowed from the keyboard map.
  virtual void end_typing() = 0;

  virtual std::optional<Capture> capture(uint32_t width, uint32_t height, std::string& error) = 0;

  virtual std::vector<WindowEntry> windows() = 0;
  virtual std::optional<uint64_t> active_window() = 0;
  // What kind of browser window this is, as the windowing system tells: "browser" for a window
  // with tabs and an address bar, "pop-up" for an app or pop-up window; empty when it does not
  // say. X11: the window's WM_WINDOW_ROLE. Windows: the window's tab strip (win_session.cpp).
  virtual std::string window_role(uint64_t id) = 0;
  virtual void minimize(uint64_t id) = 0;
  virtual void maximize(uint64_t id) = 0;
  virtual void restore(uint64_t id) = 0;
  virtual void activate(uint64_t id) = 0;
  virtual void request_close(uint64_t id) = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Recognises the image enlarged `scale` times (small screen text needs it), boxes given in
  // the image's own pixels, asking for "chi_sim+eng" first, then "eng". nullopt with `error`
  // set on failure; `unavailable` is set when neither language set could be loaded.
  virtual std::optional<OcrReading> recognize(const RgbImage& image, int scale, std::string& error,
                                              bool& unavailable) = 0;
};

inline constexpr int kDesktopInterfaceVersion = 5;

// The enlargement screen text is recognised at: screen fonts of 12 to 16 pixels are below what
// the recognizer reads reliably, and twice their size reads well at about the same cost.
inline constexpr int kOcrScale = 2;

// What `kavrin_module_desktop()` returns.
class DesktopModule {
 public:
  // nullptr when there is no graphical session (no display named, or the server refuses).
  virtual std::unique_ptr<DesktopSession> open_session() = 0;
  // The engine lives as long as the module; calls are serialised inside.
  virtual OcrEngine& ocr() = 0;

 protected:
  ~DesktopModule() = default;
};

}  // namespace kavrin::desktop
