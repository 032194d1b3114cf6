// The client side of the DevTools protocol: a browser of this user on its debugging port (its
// first page over a WebSocket), or the browser Kavrin starts itself, driven over the pipe only
// Kavrin holds (cdp_host.h); one command at a time on the page. The network side is the `cdp`
// module's (cdp_api.h); the protocol (ids, compact key-sorted frames, replies matched by id,
// events kept aside, the page's JavaScript dialogs) is here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
  // Where a browser of this user may already listen. A browser Kavrin starts listens on no
  // port: it is driven over its DevTools pipe and ends with the run.
  uint16_t port = 9222;
  milliseconds command_limit{30000};  // each command, from send to reply
  milliseconds connect_limit{5000};   // the port probe, the /json GET, the handshake
  // A launched browser's first answer may take launch_poll × launch_attempts.
  milliseconds launch_poll{500};
  int launch_attempts = 30;
  milliseconds navigate_settle{2000};  // cdp_navigate's pause after Page.navigate
  milliseconds navigate_load_limit{10000};
  // The browser to start when nothing listens; empty: find_browser().
  std::function<std::optional<std::filesystem::path>()> locate_browser;
  // Empty: $XDG_CACHE_HOME/kavrin/chrome-cdp, else ~/.cache/kavrin/chrome-cdp.
  std::filesystem::path profile_dir;
  // Set by Ctrl+C: every wait ends soon after.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Set when the run stops (a signal): likewise, for every action of the run.
  std::shared_ptr<const std::atomic<bool>> stop;
};

// The browser started when nothing listens (browser_locate.cpp): on Linux the first of
// chromium, google-chrome, chromium-browser on PATH; on Windows (win/browser_locate.cpp) Chrome,
// else Edge, at their install paths under Program Files.
std::optional<std::filesystem::path> find_browser();
// The per-user profile directory (not created).
base::Result<std::filesystem::path> default_profile_dir();
// The profile directory of the settings (else the default), made private; an error naming it
// when that cannot be (a link, another owner).
base::Result<std::filesystem::path> private_profile_dir(const CdpSettings& settings);
// What a launch of our own starts: the browser program and its private profile, from which a
// port file an older browser left is removed (the port it names is nobody's to trust now).
struct BrowserStart {
  std::filesystem::path program;
  std::filesystem::path profile;
};
base::Result<BrowserStart> prepare_browser_start(const CdpSettings& settings);
// The arguments of a launch, program first: with a port, the browser listens there (the Windows
// build, which has no DevTools pipe yet); without, it takes its commands on descriptors 3 and 4.
std::vector<std::string> browser_launch_argv(const std::filesystem::path& program,
                                             std::optional<uint16_t> port,
                                             const std::filesystem::path& profile, bool as_root);

// The file in which a browser started with a debugging port names the port it chose.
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

// A JavaScript dialog the page shows (alert, confirm, prompt, beforeunload): while it is open
// the page runs nothing else.
struct PageDialog {
  std::string type;
  std::string message;
  std::string default_prompt;
};

// What the model is told about an open dialog, and how to answer it.
std::string dialog_text(const PageDialog& dialog);

// Said when the page's renderer has gone (out of memory, a fault): the session stays, and
// only a navigation is sent until one brings the page back.
inline constexpr const char* kPageCrashedText =
    "The page crashed (its renderer process ended: out of memory, or a fault in the page); "
    "what it showed is gone. cdp_navigate loads a page into it again; until then every other "
    "DevTools action fails at once with this text.";

// One open connection to one page target, kept by the run's host from one action to the next
// and used by one action at a time. A page reached over the browser's own channel is addressed
// by its session id; a page's WebSocket needs none. Of the page's events only what an action
// waits for is kept, as facts (loaded, a dialog, crashed, gone), never the events themselves:
// a page can send events without end.
class CdpSession {
 public:
  CdpSession(std::shared_ptr<WebSocketConnection> ws, CdpSettings settings);

  // Commands sent after this carry `session_id` (the page attached over the browser's channel).
  void attach(std::string session_id) { session_id_ = std::move(session_id); }
  // The flag that ends this action's waits (each action brings its own).
  void set_cancel(std::shared_ptr<const std::atomic<bool>> cancel) {
    settings_.cancel = std::move(cancel);
  }

  // Sends one command and returns its whole reply. Errors: the send error, "CDP WebSocket
  // closed" (or why the channel ended), "CDP WebSocket error: …", a reply that is not JSON,
  // "CDP {method}: {message}", "CDP command timed out: {method}", "CDP command cancelled:
  // {method}", the dialog_text of a JavaScript dialog the page opened meanwhile (the page
  // answers nothing until it is closed), and kPageCrashedText. A command that times out stops
  // the page's running script (Runtime.terminateExecution).
  base::Result<base::Json> send(std::string_view method, base::Json params);
  // A command to the browser itself (no session id) with a limit of its own.
  base::Result<base::Json> send_to_browser(std::string_view method, base::Json params,
                                           milliseconds limit);
  // A command to the page with a limit of its own, and no script stopped when it runs out.
  base::Result<base::Json> send_to_page(std::string_view method, base::Json params,
                                        milliseconds limit);

  enum class LoadWait { Loaded, TimedOut, Dialog, Lost, Crashed };
  // Waits up to `limit` for the page's load event (one that came while commands waited
  // counts); a dialog, a crash or the end of the connection ends it early.
  LoadWait wait_load_event(milliseconds limit);

  // Reads what has arrived, without waiting: dialogs, crashes and the end of the connection
  // are noted.
  void poll();

  // The dialog the page shows, as far as its events tell.
  const std::optional<PageDialog>& dialog() const { return dialog_; }
  void forget_dialog() { dialog_.reset(); }
  // Why the connection (or the page) is gone, once it is: the session is of no further use.
  const std::optional<std::string>& lost() const { return lost_; }
  // Whether the page's renderer has gone since (kPageCrashedText).
  bool crashed() const { return crashed_; }

  // Forgets a load event seen so far (a new navigation starts).
  void forget_load() { loaded_ = false; }
  // Counts from now on the navigations of the frame `frame_id` (the page's main frame) that
  // begin: requested by the page, started or committed, to another document.
  void watch_navigations(std::string frame_id) {
    watched_frame_ = std::move(frame_id);
    navigations_ = 0;
  }
  uint64_t navigations() const { return navigations_; }
  uint64_t next_id() const { return next_id_; }
  void set_next_id(uint64_t id) { next_id_ = id; }

 private:
  // What reading one frame brought.
  enum class Read {
    Idle,     // nothing arrived in time
    Nothing,  // a frame nothing here reads
    Event,    // an event that was noted
    Dialog,   // a dialog opened
    Reply,    // the awaited reply (or why it cannot be read)
    Ended,    // the connection ended (lost_ says why)
  };
  bool cancelled() const;
  // Stops the page's running script after a command timed out, so that the stop does not fall
  // on the next script instead.
  void stop_page_script();
  base::Result<base::Json> send_within(std::string_view method, base::Json params,
                                       milliseconds limit, bool to_page);
  Read read_frame(milliseconds limit, std::optional<uint64_t> want, const std::string& want_sid,
                  base::Result<base::Json>* reply);
  // Notes what an event tells; true when a dialog opened.
  bool take_event(const base::Json& message);
  // Notes the end of the connection; its text.
  std::string note_lost(const WsFrame& frame);

  std::shared_ptr<WebSocketConnection> ws_;
  CdpSettings settings_;
  std::string session_id_;
  uint64_t next_id_ = 1;
  bool loaded_ = false;
  bool crashed_ = false;
  std::optional<PageDialog> dialog_;
  std::optional<std::string> lost_;
  std::string watched_frame_;
  uint64_t navigations_ = 0;
};

// The method of an event as the browser writes it (`{"method":"Page.loadEventFired",…`), read
// without parsing the message; nullopt for anything written otherwise.
std::optional<std::string_view> cdp_event_method(std::string_view frame);
// The id of a reply as the browser writes it (`{"id":12,…`), likewise.
std::optional<uint64_t> cdp_reply_id(std::string_view frame);
// Whether a session reads events of this method (all others are dropped unparsed).
bool is_read_event(std::string_view method);

// This user's browser on the configured port, when it answers there as a browser (on Windows
// also a browser of ours found by its profile, else one started now): /json, first page,
// handshake, Page.enable. An error when no browser of this user listens on the port
// (Linux: the caller then starts its own over a pipe). `module` is the network side (the
// product's comes from cdp_module()).
// A page that never answered its enable command in this run (a dialog opened before Kavrin
// connected blocks it) is remembered in `stuck`, by its WebSocket address with the error's
// text: a later connect to it gives it a moment, then fails with that text.
using StuckPages = std::map<std::string, std::string>;
base::Result<std::unique_ptr<CdpSession>> cdp_connect_browser(CdpModule& module,
                                                              const CdpSettings& settings,
                                                              StuckPages* stuck = nullptr);
// Whether cdp_connect_browser found no browser to use (and the caller may start one).
bool is_no_browser_error(const base::Error& error);

// The one domain every page session enables: Page, whose events are the load and the dialogs.
// A crashed page is no error (the session says so).
base::Result<void> enable_page_domains(CdpSession& session);

}  // namespace kavrin::desktop
