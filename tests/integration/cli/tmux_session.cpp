/*
 * Drives a program through a tmux server of its own. The constructor picks a random socket name
 * and starts a detached session of the given size; every later call runs the tmux client once
 * against that socket, targeting pane "0". Input goes in through send-keys (key names, literal
 * text or hex bytes) or a paste buffer, and the screen is read back with capture-pane, which
 * wait_for and wait_until poll. The destructor kills the server only if the session started.
 */
#include "tmux_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::test {

namespace {

// Returns stdout, or an empty string when tmux could not be run; `ok`, if given, becomes true only
// when tmux ran and exited with success. The 10-second limit applies to each client call.
std::string tmux(const std::string& socket, std::vector<std::string> args, bool* ok = nullptr) {
  platform::ProcessSpec spec;
  spec.argv = {"tmux", "-L", socket};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The session command is written for a POSIX shell, whatever the user's login shell is.
  spec.env = {{"SHELL", "/bin/sh"}};
  auto r = platform::run_capture(spec, std::chrono::seconds(10));
  if (ok) *ok = r.ok() && r->outcome.status.success();
  return r.ok() ? r->out : std::string();
}

}  // namespace

TmuxSession::TmuxSession(const std::string& command, int width, int height) {
  std::random_device rd;
  // A random socket name puts concurrent tests on separate servers, so one test's kill-server
  // never ends another test's session.
  socket_ = "kavrin-test-" + std::to_string(rd());
  tmux(socket_,
       {"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), command},
       &started_);
}

TmuxSession::~TmuxSession() {
  if (started_) tmux(socket_, {"kill-server"});
}

void TmuxSession::keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(socket_, args);
}

void TmuxSession::text(const std::string& literal) {
  // "--": a literal that starts with "-" is text, not an option.
  tmux(socket_, {"send-keys", "-t", "0", "-l", "--", literal});
}

void TmuxSession::bytes(std::string_view raw) {
  std::vector<std::string> args{"send-keys", "-t", "0", "-H"};
  // Each byte becomes two lowercase hex digits, for example ESC (0x1b) becomes "1b"; hex holds
  // those two digits plus the terminating NUL.
  for (unsigned char c : raw) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.emplace_back(hex);
  }
  tmux(socket_, args);
}

void TmuxSession::paste(const std::string& text) {
  // Through a file: a long text would not fit in one tmux command.
  std::filesystem::path file = std::filesystem::temp_directory_path() / (socket_ + ".paste");
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  tmux(socket_, {"load-buffer", "-b", "paste", file.string()});
  std::filesystem::remove(file);
  // -p lets tmux add the bracketed-paste markers when the program asked for them, and -d deletes
  // the buffer after pasting. The temp file was already removed once load-buffer had read it.
  tmux(socket_, {"paste-buffer", "-p", "-d", "-b", "paste", "-t", "0"});
}

std::string TmuxSession::screen(bool escapes) const {
  if (escapes) return tmux(socket_, {"capture-pane", "-p", "-e", "-t", "0"});
  return tmux(socket_, {"capture-pane", "-p", "-t", "0"});
}

std::string TmuxSession::transcript() const {
  // -S - starts the capture at the beginning of the scrollback history, and -J joins lines the
  // terminal wrapped.
  return tmux(socket_, {"capture-pane", "-p", "-J", "-S", "-", "-t", "0"});
}

int TmuxSession::pane_pid() const {
  std::string text = tmux(socket_, {"display-message", "-p", "-t", "0", "#{pane_pid}"});
  // atoi gives 0 when the output is empty, for example when tmux could not be run.
  return std::atoi(text.c_str());
}

void TmuxSession::kill_window() {
  tmux(socket_, {"kill-window", "-t", "0"});
}

std::string TmuxSession::wait_for(const std::string& needle, int seconds) const {
  return wait_until([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                    "\"" + needle + "\"", seconds);
}

std::string TmuxSession::wait_until(const std::function<bool(const std::string&)>& ready,
                                    const std::string& what, int seconds) const {
  std::string s;
  // Each poll stores the capture in s, so both the failure message and the return value hold the
  // last screen that was seen.
  test::wait_until([&] { return ready(s = screen()); }, "the screen to show " + what,
                   std::chrono::seconds(seconds), [&] { return "last screen:\n" + s; });
  return s;
}

}  // namespace kavrin::test
