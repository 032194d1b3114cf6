// A desktop session that records every call as a line and fails where it is told to.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "desktop/access.h"

namespace kavrin::test {

class FakeSession : public desktop::DesktopSession {
 public:
  explicit FakeSession(std::vector<std::string>* log) : log_(log) {}

  std::vector<desktop::WindowEntry> windows_list;
  std::optional<uint64_t> active;
  int fail_key_event = -1;  // index of the key event (press or release) that fails
  bool fail_button_up = false;
  // Windows that go away once a close is requested.
  bool close_removes = true;
  std::vector<desktop::WindowEntry> spawned_on_close;
  desktop::Capture screen;

  desktop::Point screen_size() override {
    return {static_cast<int32_t>(screen.width), static_cast<int32_t>(screen.height)};
  }
  bool move_cursor(int32_t x, int32_t y) override {
    log_->push_back("move " + std::to_string(x) + " " + std::to_string(y));
    cursor_ = {x, y};
    return true;
  }
  std::optional<desktop::Point> cursor_position() override { return cursor_; }
  bool button(desktop::MouseButton b, bool down) override {
    const char* n = b == desktop::MouseButton::Left    ? "left"
                    : b == desktop::MouseButton::Right ? "right"
                                                       : "middle";
    if (!down && fail_button_up) return false;
    log_->push_back(std::string(n) + (down ? " down" : " up"));
    return true;
  }
  bool wheel(int32_t notches) override {
    log_->push_back("wheel " + std::to_string(notches));
    return true;
  }
  bool key(uint16_t vk, bool down) override {
    if (key_events_++ == fail_key_event) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", vk);
    log_->push_back(std::string("key ") + buf + (down ? " down" : " up"));
    return true;
  }
  void begin_typing(std::u32string_view) override {}
  // Another window takes the front once this many characters have been typed.
  size_t front_changes_after_chars = 0;
  uint64_t next_front = 0;
  TypeStep type_code_point(char32_t cp) override {
    log_->push_back("char " + std::to_string(static_cast<uint32_t>(cp)));
    if (++chars_ == front_changes_after_chars) active = next_front;
    return TypeStep::Done;
  }
  void end_typing() override {}
  std::optional<desktop::Capture> capture(uint32_t, uint32_t, std::string&) override {
    return screen;
  }
  std::vector<desktop::WindowEntry> windows() override { return windows_list; }
  std::optional<uint64_t> active_window() override { return active; }
  // WM_WINDOW_ROLE of each window ("browser" unless told otherwise).
  std::map<uint64_t, std::string> roles;
  std::string window_role(uint64_t id) override {
    auto it = roles.find(id);
    return it == roles.end() ? "browser" : it->second;
  }
  void minimize(uint64_t id) override { log_->push_back("minimize " + std::to_string(id)); }
  void maximize(uint64_t id) override { log_->push_back("maximize " + std::to_string(id)); }
  void restore(uint64_t id) override { log_->push_back("restore " + std::to_string(id)); }
  // A window manager that brings the window to the front, unless told to refuse.
  bool refuse_activation = false;
  void activate(uint64_t id) override {
    log_->push_back("activate " + std::to_string(id));
    if (!refuse_activation) active = id;
  }
  void request_close(uint64_t id) override {
    log_->push_back("close " + std::to_string(id));
    if (close_removes) {
      std::erase_if(windows_list, [&](const desktop::WindowEntry& w) { return w.id == id; });
    }
    for (auto& w : spawned_on_close) windows_list.push_back(w);
    spawned_on_close.clear();
  }

 private:
  std::vector<std::string>* log_;
  std::optional<desktop::Point> cursor_;
  int key_events_ = 0;
  size_t chars_ = 0;
};

// Hands out one prepared session (or none: no graphical session) and a fixed OCR answer.
class FakeAccess : public desktop::DesktopAccess {
 public:
  std::vector<std::string> log;
  bool display = true;
  std::unique_ptr<FakeSession> next = std::make_unique<FakeSession>(&log);
  base::Result<desktop::OcrReading> reading = desktop::OcrReading{};
  std::vector<std::string> recognized;  // "{width}x{height}" of each picture read
  std::string last_pixels;              // the last picture read, top-down RGB

  base::Result<std::unique_ptr<desktop::DesktopSession>> open_session() override {
    log.push_back("open");
    if (!display) return std::unique_ptr<desktop::DesktopSession>();
    if (!next) next = std::make_unique<FakeSession>(&log);
    return std::unique_ptr<desktop::DesktopSession>(std::move(next));
  }
  base::Result<desktop::OcrReading> recognize(const desktop::RgbImage& image) override {
    recognized.push_back(std::to_string(image.width) + "x" + std::to_string(image.height));
    last_pixels = image.pixels;
    return reading;
  }
};

}  // namespace kavrin::test
