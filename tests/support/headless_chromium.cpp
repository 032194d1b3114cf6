/*
 * Starts chromium as a child process with remote debugging on port 0 and a temporary profile, then
 * polls the profile's DevToolsActivePort file for the port the browser chose. wait_for_title polls
 * that port's /json target list over HTTP. Failures leave port 0 and a message in error_ instead
 * of throwing, and the destructor kills the child's process group.
 */
#include "support/headless_chromium.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "platform/env.h"

namespace kavrin::test {

bool chromium_installed() {
  return platform::find_program("chromium").has_value();
}

// Port 0 makes chromium pick a free port and write it as the first line of DevToolsActivePort in
// the user data directory.
Chromium::Chromium(const std::string& url, const std::string& display) {
  platform::ProcessSpec spec;
  spec.argv = {"chromium",
               "--remote-debugging-port=0",
               "--user-data-dir=" + profile_.path().string(),
               "--no-first-run",
               "--no-default-browser-check",
               "--no-sandbox",
               "--disable-gpu",
               "--disable-background-networking",
               "--disable-component-update",
               "--password-store=basic"};
  if (display.empty()) {
    spec.argv.push_back("--headless=new");
  } else {
    spec.env.emplace_back("DISPLAY", display);
    spec.argv.push_back("--window-position=0,0");
    spec.argv.push_back("--window-size=1280,800");
  }
  spec.argv.push_back(url);
  auto child = platform::ChildProcess::spawn(spec, {}, {});
  if (!child.ok()) {
    error_ = child.error().message();
    return;
  }
  child_ = std::move(*child);
  auto file = profile_.path() / "DevToolsActivePort";
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    // A status means the browser has already exited, so waiting longer for the file is pointless.
    if (child_->try_status()) {
      error_ = "chromium ended before it listened";
      return;
    }
    std::ifstream in(file);
    int port = 0;
    // The file may not exist yet or may be partly written; a failed or zero read is retried every
    // 50 ms until the 60 s limit.
    if (in >> port && port > 0) {
      port_ = port;
      return;
    }
  }
  error_ = "chromium wrote no DevToolsActivePort within 60 s";
}

// Returns false at once when the browser never came up. Each request is limited to 2 s, and failed
// requests or non-array replies are retried until the limit passes.
bool Chromium::wait_for_title(const std::string& title, std::chrono::milliseconds limit) const {
  if (port_ <= 0) return false;
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(2));
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    auto res = client.Get("/json");
    if (!res || res->status != 200) continue;
    auto list = base::Json::parse(res->body, nullptr, false);
    if (!list.is_array()) continue;
    for (const auto& t : list)
      if (t.is_object() && t.value("type", "") == "page" && t.value("title", "") == title)
        return true;
  }
  return false;
}

Chromium::~Chromium() {
  // child_ is empty when spawning failed, so only a started browser is killed.
  if (child_) child_->kill_group();
}

}  // namespace kavrin::test
