/*
 * Starts a private X display for a test and the programs that run on it. The constructor launches
 * Xvfb, reads the display number it prints, waits for the display's socket, then launches openbox
 * and waits until openbox has both run its startup command and set the root window property that
 * marks a running window manager. Any failed step stores a message in error_ and leaves display_
 * empty. run_tool and XClient both take the display from XServer, and every wait goes through
 * eventually.
 */
#include "x_server.h"

#include <thread>

#include "support/test_util.h"

namespace kavrin::test {

// The check runs once more after each sleep, even past the deadline, so a condition met during the
// last 50 ms sleep still counts, and a zero limit still gets one try.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

XServer::XServer() {
  // The output callback runs on another thread, so number is only read or written under mu.
  std::mutex mu;
  std::string number;
  platform::ProcessSpec spec;
  // -displayfd picks the first free display and writes its number: parallel runs never clash.
  spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  auto xvfb = platform::ChildProcess::spawn(
      spec,
      [&](std::string_view chunk) {
        std::lock_guard lk(mu);
        number += chunk;
      },
      [](std::string_view) {});
  if (!xvfb.ok()) {
    error_ = "Xvfb: " + xvfb.error().message();
    return;
  }
  xvfb_ = std::move(xvfb).value();
  bool numbered = eventually([&] {
    std::lock_guard lk(mu);
    // The number is complete only once its newline has arrived: output can come in pieces, so "1"
    // could be the start of "10".
    return number.find('\n') != std::string::npos;
  });
  std::string n;
  {
    std::lock_guard lk(mu);
    n = number.substr(0, number.find('\n'));
  }
  if (!numbered || n.empty()) {
    error_ = "Xvfb gave no display number";
    return;
  }
  // A display number is not yet a display: its Unix socket has to exist before openbox can
  // connect.
  if (!eventually([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + n); })) {
    error_ = "no socket for display :" + n;
    return;
  }
  platform::ProcessSpec wm;
  // The startup command runs once openbox manages the screen and its focus: a window mapped
  // earlier can be taken over half-way and never get the focus it asks for.
  const auto started = state_ / "wm-started";
  wm.argv = {"openbox", "--sm-disable", "--startup", "touch '" + started.string() + "'"};
  wm.env = {{"DISPLAY", ":" + n}};
  auto ob = platform::ChildProcess::spawn(
      wm, [](std::string_view) {}, [](std::string_view) {});
  if (!ob.ok()) {
    error_ = "openbox: " + ob.error().message();
    return;
  }
  wm_ = std::move(ob).value();
  std::string d = ":" + n;
  // display_ is set before the readiness wait because run_tool targets display_, and the xprop
  // probe must query this new display.
  display_ = d;
  bool managed = eventually(
      [&] {
        // The marker file alone comes from openbox's startup command. The xprop check additionally
        // requires the supporting-WM property on the root window, and its output contains "window
        // id" only when that property is set.
        return std::filesystem::exists(started) &&
               run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
      },
      std::chrono::seconds(60));
  if (!managed) {
    // Cleared so that callers, who test display() for emptiness, treat a half-started desktop as
    // failed.
    display_.clear();
    error_ = "openbox did not come up on " + d;
  }
}

XServer::~XServer() {
  // The window manager is released before the X server it is connected to.
  wm_.reset();
  xvfb_.reset();
}

std::string XServer::run_tool(const std::vector<std::string>& argv) const {
  platform::ProcessSpec spec;
  spec.argv = argv;
  // Before a display exists, ":none" stands in for it, so a tool has no display to reach rather
  // than falling back to whatever DISPLAY is set to.
  spec.env = {{"DISPLAY", display_.empty() ? std::string(":none") : display_}};
  auto r = platform::run_capture(spec, std::chrono::seconds(10));
  // A failed or timed-out run returns "", which callers cannot tell apart from empty output.
  return r.ok() ? r->out : std::string();
}

XClient::XClient(const XServer& x, const std::string& program,
                 const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  // Programs are looked up in the build's binary directory, not on PATH.
  spec.argv = {(bin_dir() / program).string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {{"DISPLAY", x.display()}};
  auto child = platform::ChildProcess::spawn(
      spec,
      [this](std::string_view chunk) {
        std::lock_guard lk(mu_);
        out_ += chunk;
      },
      [](std::string_view) {});
  // On a failed spawn child_ stays null: pid() then gives -1 and running() gives false.
  if (child.ok()) child_ = std::move(child).value();
}

std::string XClient::wait_line(const std::string& prefix, std::chrono::milliseconds limit) {
  std::string found;
  eventually(
      [&] {
        std::lock_guard lk(mu_);
        size_t at = 0;
        // Only complete lines are scanned. A trailing piece without a newline is skipped until the
        // rest of it arrives.
        while (at < out_.size()) {
          size_t nl = out_.find('\n', at);
          if (nl == std::string::npos) break;
          std::string line = out_.substr(at, nl - at);
          // rfind with position 0 matches only at the line's start, so it tests for a prefix.
          if (line.rfind(prefix, 0) == 0) {
            found = line;
            return true;
          }
          at = nl + 1;
        }
        return false;
      },
      limit);
  return found;
}

int XClient::pid() const {
  return child_ ? child_->pid() : -1;
}

bool XClient::running() {
  // try_status has a value once the child has exited.
  return child_ && !child_->try_status().has_value();
}

}  // namespace kavrin::test
