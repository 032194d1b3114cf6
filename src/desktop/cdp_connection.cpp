#include "desktop/cdp_connection.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/path_text.h"
#include "platform/detached_process.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/loopback_listener.h"
#include "platform/module_loader.h"
#include "platform/private_dir.h"
#include "platform/regular_file.h"

namespace kavrin::desktop {

namespace {

constexpr const char* kTarget = "kavrin::tools::cdp";
using Clock = std::chrono::steady_clock;
// How often a wait looks at the cancel flag.
constexpr milliseconds kTick{100};
constexpr const char* kTimedOutText = "CDP command timed out: ";
constexpr std::string_view kTerminateMethod = "Runtime.terminateExecution";
constexpr milliseconds kTerminateLimit{5000};

void debug_quote(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

base::Error connect_error(std::string message, const std::string& cause) {
  return base::Error(std::move(message), {cause});
}

// The port a browser of ours wrote to its profile ("DevToolsActivePort": the port on the first
// line); nothing when the file is missing or says something else.
std::optional<uint16_t> active_port_in(const std::filesystem::path& profile) {
  auto text = platform::read_regular_file(profile / base::path_from_text(kActivePortFile));
  if (!text.ok() || text->size() > 4096) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  if (line.empty() || line.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// A port is used only when this user's process listens on it and it accepts a connection.
bool our_port_answers(CdpModule& module, uint16_t port, const CdpSettings& s) {
  return platform::loopback_listener(port) == platform::LoopbackListener::Ours &&
         module.probe(port, s.connect_limit);
}

// The profile directory, made private; an error when that cannot be.
base::Result<std::filesystem::path> private_profile(const CdpSettings& s) {
  std::filesystem::path profile = s.profile_dir;
  if (profile.empty()) profile = KV_TRY(default_profile_dir());
  if (auto checked = platform::ensure_private_dir(profile); !checked.ok())
    return base::Error("Refusing browser profile directory " + base::path_text(profile) + ": " +
                       checked.error().message());
  return profile;
}

// The port of the browser a run of ours started, when it still listens: read from the profile
// only when the directory already exists and is private (it is not created for this).
std::optional<uint16_t> reattach_port(CdpModule& module, const CdpSettings& s) {
  std::filesystem::path profile = s.profile_dir;
  if (profile.empty()) {
    auto dir = default_profile_dir();
    if (!dir.ok()) return std::nullopt;
    profile = *dir;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(profile, ec)))
    return std::nullopt;
  if (!platform::ensure_private_dir(profile).ok()) return std::nullopt;
  auto port = active_port_in(profile);
  if (!port || !our_port_answers(module, *port, s)) return std::nullopt;
  return port;
}

// Starts the browser on a port of its own choosing and waits until it has written that port to
// the profile and listens on it; an error when that does not happen or the wait is cancelled.
base::Result<uint16_t> launch_browser(CdpModule& module, const CdpSettings& s) {
  std::optional<std::filesystem::path> program =
      s.locate_browser ? s.locate_browser() : find_browser();
  if (!program)
    return base::Error("Chrome not found. Install Chrome or set --remote-debugging-port=" +
                       std::to_string(s.port) + " manually.");
  std::filesystem::path profile = KV_TRY(private_profile(s));
  // A file left by a browser that has ended must not be taken for the new one's.
  std::error_code ec;
  std::filesystem::remove(profile / base::path_from_text(kActivePortFile), ec);
  auto argv = browser_launch_argv(*program, 0, profile, platform::running_as_root());
  platform::DetachedStart started = platform::start_detached(base::path_text(*program), argv);
  if (started.error != 0) return base::Error(platform::os_error_text(started.error));
  for (int attempt = 0; attempt < s.launch_attempts; ++attempt) {
    for (auto until = Clock::now() + s.launch_poll; Clock::now() < until;) {
      if (s.cancel && s.cancel->load()) return base::Error("Browser start cancelled");
      std::this_thread::sleep_for(std::min<Clock::duration>(kTick, until - Clock::now()));
    }
    auto port = active_port_in(profile);
    if (port && our_port_answers(module, *port, s)) {
      KLOG_INFO(kTarget, "Chrome DevTools ready on port " + std::to_string(*port));
      return *port;
    }
  }
  return base::Error("Chrome started but its DevTools port never opened (no " +
                     std::string(kActivePortFile) + " in " + base::path_text(profile) + ")");
}

// The port to talk to: the browser a run of ours started, else a browser of this user on the
// configured port, else a new one. A port held by another user is never used.
base::Result<uint16_t> devtools_port(CdpModule& module, const CdpSettings& s) {
  if (auto port = reattach_port(module, s)) return *port;
  switch (platform::loopback_listener(s.port)) {
    case platform::LoopbackListener::Ours:
      if (module.probe(s.port, s.connect_limit)) return s.port;
      break;
    case platform::LoopbackListener::Foreign:
      KLOG_WARN(kTarget, "DevTools port " + std::to_string(s.port) +
                             " is held by another user; starting a browser of our own");
      break;
    case platform::LoopbackListener::None:
      break;
  }
  return launch_browser(module, s);
}

}  // namespace

base::Result<std::filesystem::path> default_profile_dir() {
  auto base = platform::user_cache_base();
  if (!base) return base::Error("no cache directory for the browser profile (HOME is not set)");
  return *base / "kavrin" / "chrome-cdp";
}

std::vector<std::string> browser_launch_argv(const std::filesystem::path& program, uint16_t port,
                                             const std::filesystem::path& profile, bool as_root) {
  std::vector<std::string> argv{base::path_text(program),
                                "--remote-debugging-port=" + std::to_string(port),
                                "--user-data-dir=" + base::path_text(profile), "--no-first-run",
                                "--no-default-browser-check"};
  // Chromium will not start as root inside its sandbox.
  if (as_root) argv.push_back("--no-sandbox");
  return argv;
}

base::Result<std::string> loopback_ws_url(const std::string& url, uint16_t port) {
  const std::string tail = ":" + std::to_string(port) + "/";
  for (const char* host : {"ws://127.0.0.1", "ws://localhost"}) {
    std::string head = host + tail;
    if (url.starts_with(head)) return "ws://127.0.0.1" + tail + url.substr(head.size());
  }
  return base::Error("Refusing DevTools WebSocket address " + url + ": only 127.0.0.1 at port " +
                     std::to_string(port) + " is used");
}

base::Result<std::vector<TargetInfo>> parse_target_list(std::string_view body) {
  base::JsonReader r(body);
  std::vector<TargetInfo> list;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) {
    KV_TRY_VOID(r.begin_object("struct TargetInfo"));
    TargetInfo t;
    std::string* slots[] = {&t.ws_url, &t.title, &t.url, &t.target_type};
    auto seen = KV_TRY(base::read_record_fields(r, {"webSocketDebuggerUrl", "title", "url", "type"},
                                                [&](size_t i) -> base::Result<void> {
                                                  *slots[i] = KV_TRY(r.read_string());
                                                  return {};
                                                }));
    const char* names[] = {"webSocketDebuggerUrl", "title", "url", "type"};
    for (size_t i = 0; i < 4; ++i)
      if (!seen[i]) return r.missing_field(names[i]);
    list.push_back(std::move(t));
  }
  KV_TRY_VOID(r.finish());
  return list;
}

std::string targets_debug_text(const std::vector<TargetInfo>& targets) {
  std::string out = "[";
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i) out += ", ";
    const TargetInfo& t = targets[i];
    out += "TargetInfo { ws_url: ";
    debug_quote(out, t.ws_url);
    out += ", title: ";
    debug_quote(out, t.title);
    out += ", url: ";
    debug_quote(out, t.url);
    out += ", target_type: ";
    debug_quote(out, t.target_type);
    out += " }";
  }
  return out + "]";
}

base::Result<CdpModule*> cdp_module() {
  static std::mutex mu;
  static CdpModule* module = nullptr;
  std::lock_guard lk(mu);
  if (module) return module;
  auto iface = platform::load_module_interface<CdpModule>("cdp", kCdpInterfaceVersion);
  if (!iface.ok()) return std::move(iface).error();
  module = *iface;
  return module;
}

CdpSession::CdpSession(std::unique_ptr<WebSocketConnection> ws, const CdpSettings& settings)
    : ws_(std::move(ws)), settings_(settings) {}

bool CdpSession::cancelled() const {
  return settings_.cancel && settings_.cancel->load();
}

base::Result<base::Json> CdpSession::send(std::string_view method, base::Json params) {
  auto reply = send_within(method, std::move(params), settings_.command_limit);
  // A page that does not answer is most often running a script without end (a loop evaluated
  // here or by the page itself): stopping it keeps the page usable for the next command, in
  // this run and in later ones.
  if (!reply.ok() && reply.error().is(base::ErrorKind::TimedOut) && method != kTerminateMethod)
    (void)send_within(kTerminateMethod, base::Json::object(),
                      std::min(settings_.command_limit, kTerminateLimit));
  return reply;
}

base::Result<base::Json> CdpSession::send_within(std::string_view method, base::Json params,
                                                 milliseconds limit) {
  uint64_t id = next_id_++;
  // nlohmann's objects keep their keys sorted, so the frame reads id, method, params.
  base::Json command = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  std::string error;
  if (!ws_->send_text(base::dump_json(command), limit, error)) return base::Error(error);
  auto deadline = Clock::now() + limit;
  while (true) {
    if (cancelled())
      return base::Error(base::ErrorKind::Cancelled,
                         "CDP command cancelled: " + std::string(method));
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
      return base::Error(base::ErrorKind::TimedOut, kTimedOutText + std::string(method));
    WsFrame frame = ws_->read(std::chrono::duration_cast<milliseconds>(
        std::min<Clock::duration>(left, kTick) + milliseconds(1)));
    switch (frame.kind) {
      case WsFrame::Kind::TimedOut:
      case WsFrame::Kind::Binary:
        continue;
      case WsFrame::Kind::Closed:
        return base::Error("CDP WebSocket closed");
      case WsFrame::Kind::Failed:
        return base::Error("CDP WebSocket error: " + frame.data);
      case WsFrame::Kind::Text:
        break;
    }
    auto message = base::parse_json(frame.data);
    if (!message.ok()) return std::move(message).error();
    base::Json& m = *message;
    const base::Json* got = m.is_object() && m.contains("id") ? &m["id"] : nullptr;
    if (!got || !got->is_number_unsigned() || got->get<uint64_t>() != id) {
      // An event is kept for the load wait; a late reply to another command is dropped.
      if (!got && m.is_object() && m.contains("method")) {
        if (events_.size() == kMaxQueuedEvents) events_.pop_front();
        events_.push_back(std::move(m));
      }
      continue;
    }
    if (m.contains("error")) {
      const base::Json& e = m["error"];
      std::string text = e.is_object() && e.contains("message") && e["message"].is_string()
                             ? e["message"].get<std::string>()
                             : "unknown CDP error";
      return base::Error("CDP " + std::string(method) + ": " + text);
    }
    return std::move(m);
  }
}

void CdpSession::wait_load_event(milliseconds limit) {
  auto is_load = [](const base::Json& m) {
    return m.is_object() && m.contains("method") && m["method"] == "Page.loadEventFired";
  };
  while (!events_.empty()) {
    bool load = is_load(events_.front());
    events_.pop_front();
    if (load) return;
  }
  auto deadline = Clock::now() + limit;
  while (!cancelled()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    WsFrame frame = ws_->read(std::chrono::duration_cast<milliseconds>(
        std::min<Clock::duration>(left, kTick) + milliseconds(1)));
    if (frame.kind == WsFrame::Kind::TimedOut) continue;
    if (frame.kind != WsFrame::Kind::Text) return;
    auto message = base::parse_json(frame.data);
    if (message.ok() && is_load(*message)) return;
  }
}

base::Result<std::unique_ptr<CdpSession>> cdp_connect_browser(CdpModule& module,
                                                              const CdpSettings& s) {
  const uint16_t port_number = KV_TRY(devtools_port(module, s));
  const std::string port = std::to_string(port_number);
  // The numeric address: a name could resolve to ::1, where another user may listen.
  const std::string list_url = "http://127.0.0.1:" + port + "/json";
  HttpReply reply = module.http_get("127.0.0.1", port_number, "/json", s.connect_limit);
  if (!reply.ok)
    return connect_error("Cannot reach Chrome DevTools at " + list_url +
                             ". Make sure Chrome is running with --remote-debugging-port=" + port,
                         reply.error);
  auto targets = parse_target_list(reply.body);
  if (!targets.ok())
    return connect_error("Failed to parse /json response", targets.error().message());
  const TargetInfo* page = nullptr;
  for (const auto& t : *targets) {
    if (t.target_type == "page") {
      page = &t;
      break;
    }
  }
  if (!page)
    return base::Error("No debuggable page found. Open a page in Chrome first. Targets: " +
                       targets_debug_text(*targets));
  KLOG_INFO(kTarget, "CDP connecting to target", {"title", page->title}, {"url", page->url});

  std::string ws_url = KV_TRY(loopback_ws_url(page->ws_url, port_number));
  std::string error;
  auto ws = module.open_websocket(ws_url, s.connect_limit, error);
  if (!ws) return connect_error("CDP WebSocket handshake failed", error);
  auto session = std::make_unique<CdpSession>(std::move(ws), s);
  for (const char* domain : {"Runtime.enable", "Page.enable", "DOM.enable"}) {
    // A refused enable leaves a usable session; a silent browser does not. A page that was
    // stuck in a script answers once the timed-out command has stopped it.
    auto r = session->send(domain, base::Json::object());
    if (!r.ok() && r.error().is(base::ErrorKind::TimedOut))
      r = session->send(domain, base::Json::object());
    if (!r.ok() &&
        (r.error().is(base::ErrorKind::TimedOut) || r.error().is(base::ErrorKind::Cancelled)))
      return std::move(r).error();
  }
  return session;
}

}  // namespace kavrin::desktop
