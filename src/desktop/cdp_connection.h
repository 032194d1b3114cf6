// The client side of the DevTools protocol: finding or starting the browser on its debugging
// port, choosing the first page target, and one command at a time over the page's WebSocket.
// The network side is the `cdp` module's (cdp_api.h); the protocol (ids, compact key-sorted
// frames, replies matched by id, events kept aside) is here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "desktop/cdp_api.h"

namespace kavrin::desktop {

using std::chrono::milliseconds;

// Everything the browser tool's DevTools side runs with. The product's values are the
// defaults; tests shorten the limits and pick free ports.
struct CdpSettings {
  // Where a browser of this user may already listen. A browser Kavrin starts picks a free port
  // itself and writes it to the profile, where later runs find it first.
  uint16_t port = 9222;
  milliseconds command_limit{30000};  // each command, from send to reply
  milliseconds connect_limit{5000};   // the port probe, the /json GET, the handshake
  milliseconds launch_poll{500};      // sleep before each probe after a launch
  int launch_attempts = 30;
  milliseconds navigate_settle{2000};  // cdp_navigate's pause after Page.navigate
  milliseconds navigate_load_limit{10000};
  // The browser to start when nothing listens; empty: find_browser().
  std::function<std::optional<std::filesystem::path>()> locate_browser;
  // Empty: $XDG_CACHE_HOME/kavrin/chrome-cdp, else ~/.cache/kavrin/chrome-cdp.
  std::filesystem::path profile_dir;
  // Set by Ctrl+C: every wait ends soon after.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// The browser started when nothing listens (browser_locate.cpp): on Linux the first of
// chromium, google-chrome, chromium-browser on PATH; on Windows (win/browser_locate.cpp) Chrome,
// else Edge, at their install paths under Program Files.
std::optional<std::filesystem::path> find_browser();
// The per-user profile directory (not created).
base::Result<std::filesystem::path> default_profile_dir();
// The arguments of a launch, program first.
std::vector<std::string> browser_launch_argv(const std::filesystem::path& program, uint16_t port,
                                             const std::filesystem::path& profile, bool as_root);

// The file in which the browser names the port it chose.
inline constexpr const char* kActivePortFile = "DevToolsActivePort";

// The target's WebSocket address when it is 127.0.0.1 (or localhost) at `port`, rewritten to
// 127.0.0.1; any other host or port is refused, so a peer on the port cannot send Kavrin
// elsewhere.
base::Result<std::string> loopback_ws_url(const std::string& url, uint16_t port);

// One entry of the browser's /json list.
struct TargetInfo {
  std::string ws_url;
  std::string title;
  std::string url;
  std::string target_type;
  bool operator==(const TargetInfo&) const = default;
};

// A JSON array of entries, each an object with the four string keys (others skipped).
base::Result<std::vector<TargetInfo>> parse_target_list(std::string_view body);
// `[TargetInfo { ws_url: "…", title: "…", url: "…", target_type: "…" }, …]`.
std::string targets_debug_text(const std::vector<TargetInfo>& targets);

// The network side, loaded on first use.
base::Result<CdpModule*> cdp_module();

// One open connection to one page target, used by one action on one thread.
class CdpSession {
 public:
  CdpSession(std::unique_ptr<WebSocketConnection> ws, const CdpSettings& settings);

  // Sends one command and returns its whole reply. Errors: the send error, "CDP WebSocket
  // closed", "CDP WebSocket error: …", a reply that is not JSON, "CDP {method}: {message}",
  // "CDP command timed out: {method}", "CDP command cancelled: {method}".
  // A command that times out stops the page's running script (Runtime.terminateExecution).
  base::Result<base::Json> send(std::string_view method, base::Json params);

  // Waits up to `limit` for the page's load event, looking first among the events that
  // arrived while commands waited. Never fails.
  void wait_load_event(milliseconds limit);

  // Forgets the events kept so far (a new navigation starts).
  void clear_events() { events_.clear(); }
  uint64_t next_id() const { return next_id_; }
  size_t queued_events() const { return events_.size(); }

 private:
  bool cancelled() const;
  base::Result<base::Json> send_within(std::string_view method, base::Json params,
                                       milliseconds limit);

  std::unique_ptr<WebSocketConnection> ws_;
  const CdpSettings& settings_;
  uint64_t next_id_ = 1;
  std::deque<base::Json> events_;
};

// The port (our own browser's from its profile, else this user's listener on the configured
// port, else a browser started now), /json, first page, handshake, the three enables.
// `module` is the network side (the product's comes from cdp_module()).
base::Result<std::unique_ptr<CdpSession>> cdp_connect_browser(CdpModule& module,
                                                              const CdpSettings& settings);

inline constexpr size_t kMaxQueuedEvents = 4096;

}  // namespace kavrin::desktop
