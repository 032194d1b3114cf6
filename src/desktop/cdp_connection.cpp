#include "desktop/cdp_connection.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "desktop/cdp_pipe.h"
#include "platform/build_target.h"
#include "platform/detached_process.h"
#include "platform/dir_entry.h"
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
// The longest poll() reads before an action goes on.
constexpr milliseconds kPollLimit{200};
constexpr const char* kTimedOutText = "CDP command timed out: ";
std::string oversized_text() {
  return "The browser's reply was larger than " + std::to_string(kMaxPipeMessage >> 20) +
         " MiB, more than Kavrin reads; it was skipped (the browser and its page are still "
         "there). Ask for less: a part of the value, or its length.";
}
constexpr std::string_view kTerminateMethod = "Runtime.terminateExecution";
constexpr milliseconds kTerminateLimit{5000};

// The events that tell of a frame's navigation beginning or committing.
bool is_navigation_event(std::string_view method) {
  return method == "Page.frameRequestedNavigation" || method == "Page.frameStartedNavigating" ||
         method == "Page.frameStartedLoading" || method == "Page.frameNavigated";
}

// The frame a navigation event is of: its frameId, or the id of the frame it committed.
std::string navigation_frame(const base::Json* params) {
  if (!params) return {};
  if (params->contains("frameId") && (*params)["frameId"].is_string()) return (*params)["frameId"];
  if (params->contains("frame") && (*params)["frame"].is_object() &&
      (*params)["frame"].contains("id") && (*params)["frame"]["id"].is_string())
    return (*params)["frame"]["id"];
  return {};
}
// How long a page that did not answer before in the run is given to answer now.
constexpr milliseconds kStuckRecheck{1000};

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

constexpr milliseconds kBrowserCheckLimit{2000};
constexpr const char* kNoBrowserText = "No browser of this user answers on DevTools port ";

// Whether the port answers as a browser's DevTools endpoint: /json/version names the browser.
// A program that took the port over (or never was a browser) is not used.
bool answers_as_browser(CdpModule& module, uint16_t port, const CdpSettings& s) {
  HttpReply reply = module.http_get("127.0.0.1", port, "/json/version",
                                    std::min(s.connect_limit, kBrowserCheckLimit));
  if (!reply.ok || reply.status != 200) return false;
  auto version = base::parse_json(reply.body);
  return version.ok() && version->is_object() && version->contains("Browser") &&
         (*version)["Browser"].is_string();
}

// A port is used only when this user's process listens on it and it answers as a browser.
bool our_port_answers(CdpModule& module, uint16_t port, const CdpSettings& s) {
  return platform::loopback_listener(port) == platform::LoopbackListener::Ours &&
         module.probe(port, s.connect_limit) && answers_as_browser(module, port, s);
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
  if (platform::entry_kind(profile) != platform::EntryKind::directory) return std::nullopt;
  if (!platform::ensure_private_dir(profile).ok()) return std::nullopt;
  auto port = active_port_in(profile);
  if (!port || !our_port_answers(module, *port, s)) return std::nullopt;
  return port;
}

// Starts the browser on a port of its own choosing and waits until it has written that port to
// the profile and listens on it; an error when that does not happen or the wait is cancelled.
base::Result<uint16_t> launch_browser(CdpModule& module, const CdpSettings& s) {
  auto [program, profile] = KV_TRY(prepare_browser_start(s));
  auto argv = browser_launch_argv(program, uint16_t{0}, profile, platform::running_as_root());
  platform::DetachedStart started = platform::start_detached(base::path_text(program), argv);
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

// The port to talk to: a browser of this user on the configured port; on Windows first the
// browser a run of ours started, and a new one when neither answers. A port held by another
// user, or by a program that is no browser, is never used.
base::Result<uint16_t> devtools_port(CdpModule& module, const CdpSettings& s) {
  if constexpr (platform::kWindowsBuild)
    if (auto port = reattach_port(module, s)) return *port;
  switch (platform::loopback_listener(s.port)) {
    case platform::LoopbackListener::Ours:
      if (module.probe(s.port, s.connect_limit) && answers_as_browser(module, s.port, s))
        return s.port;
      KLOG_WARN(kTarget, "DevTools port " + std::to_string(s.port) +
                             " does not answer as a browser; not using it");
      break;
    case platform::LoopbackListener::Foreign:
      KLOG_WARN(kTarget, "DevTools port " + std::to_string(s.port) +
                             " is held by another user; starting a browser of our own");
      break;
    case platform::LoopbackListener::None:
      break;
  }
  if constexpr (platform::kWindowsBuild) return launch_browser(module, s);
  return base::Error(base::ErrorKind::NotFound, kNoBrowserText + std::to_string(s.port));
}

}  // namespace

base::Result<BrowserStart> prepare_browser_start(const CdpSettings& s) {
  std::optional<std::filesystem::path> program =
      s.locate_browser ? s.locate_browser() : find_browser();
  if (!program)
    return base::Error("Chrome not found. Install Chrome or set --remote-debugging-port=" +
                       std::to_string(s.port) + " manually.");
  std::filesystem::path profile = KV_TRY(private_profile_dir(s));
  std::error_code ec;
  std::filesystem::remove(profile / base::path_from_text(kActivePortFile), ec);
  return BrowserStart{std::move(*program), std::move(profile)};
}

base::Result<std::filesystem::path> private_profile_dir(const CdpSettings& s) {
  std::filesystem::path profile = s.profile_dir;
  if (profile.empty()) profile = KV_TRY(default_profile_dir());
  if (auto checked = platform::ensure_private_dir(profile); !checked.ok())
    return base::Error("Refusing browser profile directory " + base::path_text(profile) + ": " +
                       checked.error().message());
  return profile;
}

base::Result<std::filesystem::path> default_profile_dir() {
  auto base = platform::user_cache_base();
  if (!base) return base::Error("no cache directory for the browser profile (HOME is not set)");
  return *base / "kavrin" / "chrome-cdp";
}

bool is_no_browser_error(const base::Error& error) {
  return error.is(base::ErrorKind::NotFound);
}

std::vector<std::string> browser_launch_argv(const std::filesystem::path& program,
                                             std::optional<uint16_t> port,
                                             const std::filesystem::path& profile, bool as_root) {
  std::vector<std::string> argv{
      base::path_text(program),
      port ? "--remote-debugging-port=" + std::to_string(*port) : "--remote-debugging-pipe",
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
    base::append_visible_text(out, t.ws_url, base::VisibleForm::Quoted);
    out += ", title: ";
    base::append_visible_text(out, t.title, base::VisibleForm::Quoted);
    out += ", url: ";
    base::append_visible_text(out, t.url, base::VisibleForm::Quoted);
    out += ", target_type: ";
    base::append_visible_text(out, t.target_type, base::VisibleForm::Quoted);
    out += " }";
  }
  return out + "]";
}

base::Result<CdpModule*> cdp_module() {
  return platform::module_once<CdpModule>("cdp", kCdpInterfaceVersion);
}

std::string dialog_text(const PageDialog& d) {
  std::string kind = d.type.empty() ? std::string("JavaScript") : "JavaScript " + d.type;
  std::string text = "The page shows a " + kind + " dialog: " +
                     base::dump_json(base::Json(std::string(base::take_chars(d.message, 500)))) +
                     ". The page does nothing else until it is answered: cdp_type with text "
                     "\"\\n\" accepts it (OK), cdp_type with text \"\\u001b\" (Escape) dismisses "
                     "it (Cancel); no selector is needed.";
  if (d.type == "prompt")
    text += " For this prompt, the text before \"\\n\" is the answer (the page's default: " +
            base::dump_json(base::Json(std::string(base::take_chars(d.default_prompt, 200)))) +
            ").";
  return text;
}

CdpSession::CdpSession(std::shared_ptr<WebSocketConnection> ws, CdpSettings settings)
    : ws_(std::move(ws)), settings_(std::move(settings)) {}

bool CdpSession::cancelled() const {
  return (settings_.cancel && settings_.cancel->load()) ||
         (settings_.stop && settings_.stop->load());
}

base::Result<base::Json> CdpSession::send(std::string_view method, base::Json params) {
  auto reply = send_within(method, std::move(params), settings_.command_limit, true);
  // A page that does not answer is most often running a script without end (a loop evaluated
  // here or by the page itself): stopping it keeps the page usable for the next command, in
  // this run and in later ones.
  if (!reply.ok() && reply.error().is(base::ErrorKind::TimedOut) && method != kTerminateMethod)
    stop_page_script();
  return reply;
}

void CdpSession::stop_page_script() {
  const milliseconds limit = std::min(settings_.command_limit, kTerminateLimit);
  (void)send_within(kTerminateMethod, base::Json::object(), limit, true);
  // A script that waits outside the script engine (print() runs the page's events while its
  // window is open) is not stopped at once: the stop waits for the next script to start, and
  // stops that one. A script of our own takes it, so the model's next one runs.
  (void)send_within("Runtime.evaluate", {{"expression", "0"}}, limit, true);
}

base::Result<base::Json> CdpSession::send_to_browser(std::string_view method, base::Json params,
                                                     milliseconds limit) {
  return send_within(method, std::move(params), limit, false);
}

base::Result<base::Json> CdpSession::send_to_page(std::string_view method, base::Json params,
                                                  milliseconds limit) {
  return send_within(method, std::move(params), limit, true);
}

std::string CdpSession::note_lost(const WsFrame& frame) {
  std::string why = frame.kind == WsFrame::Kind::Closed
                        ? (frame.data.empty() ? std::string("CDP WebSocket closed") : frame.data)
                        : "CDP WebSocket error: " + frame.data;
  if (!lost_) lost_ = why;
  return why;
}

bool CdpSession::take_event(const base::Json& m) {
  if (!m.contains("method") || !m["method"].is_string()) return false;
  const std::string& method = m["method"].get_ref<const std::string&>();
  const base::Json* params =
      m.contains("params") && m["params"].is_object() ? &m["params"] : nullptr;
  auto param = [&](const char* key) {
    return params && params->contains(key) && (*params)[key].is_string()
               ? (*params)[key].get<std::string>()
               : std::string();
  };
  // Over the browser's channel the page detaching (closed) ends this session.
  if (!session_id_.empty() && method == "Target.detachedFromTarget" &&
      param("sessionId") == session_id_) {
    if (!lost_) lost_ = "the page was closed";
    return false;
  }
  std::string sid = m.contains("sessionId") && m["sessionId"].is_string()
                        ? m["sessionId"].get<std::string>()
                        : std::string();
  if (sid != session_id_) return false;
  if (method == "Page.javascriptDialogOpening") {
    dialog_ = PageDialog{param("type"), param("message"), param("defaultPrompt")};
    return true;
  }
  if (method == "Page.javascriptDialogClosed") dialog_.reset();
  if (method == "Page.loadEventFired") loaded_ = true;
  // A move within the document (a fragment, the history API) keeps the document and its find bar.
  const std::string kind = param("navigationType");
  if (!watched_frame_.empty() && is_navigation_event(method) &&
      navigation_frame(params) == watched_frame_ && kind != "sameDocument" &&
      kind != "historySameDocument")
    ++navigations_;
  if (method == "Inspector.targetCrashed") {
    crashed_ = true;
    // Whatever it showed, and any dialog on it, went with the renderer.
    dialog_.reset();
  }
  if (method == "Inspector.targetReloadedAfterCrash") crashed_ = false;
  if (method == "Inspector.detached" && !lost_) {
    std::string reason = param("reason");
    lost_ = "the page left DevTools" + (reason.empty() ? std::string() : " (" + reason + ")");
  }
  return false;
}

CdpSession::Read CdpSession::read_frame(milliseconds limit, std::optional<uint64_t> want,
                                        const std::string& want_sid,
                                        base::Result<base::Json>* reply) {
  WsFrame frame = ws_->read(limit);
  switch (frame.kind) {
    case WsFrame::Kind::TimedOut:
      return Read::Idle;
    case WsFrame::Kind::Binary:
      return Read::Nothing;
    case WsFrame::Kind::Closed:
    case WsFrame::Kind::Failed:
      note_lost(frame);
      return Read::Ended;
    case WsFrame::Kind::Oversized:
      // Skipped whole: the awaited reply fails, anything else is dropped like an unread event.
      if (auto id = cdp_reply_id(frame.data); want && id == want) {
        *reply = base::Error(oversized_text());
        return Read::Reply;
      }
      return Read::Nothing;
    case WsFrame::Kind::Text:
      break;
  }
  // Most of what a page sends is events nothing here reads, some of them large (a page's own
  // console, its DOM changes): they, and replies to abandoned commands, are dropped without
  // being parsed or kept.
  if (auto method = cdp_event_method(frame.data)) {
    if (!is_read_event(*method)) return Read::Nothing;
  } else if (auto id = cdp_reply_id(frame.data); id && id != want) {
    return Read::Nothing;
  }
  auto message = base::parse_json(frame.data);
  if (!message.ok()) {
    if (!want) return Read::Nothing;
    *reply = std::move(message).error();
    return Read::Reply;
  }
  base::Json& m = *message;
  if (!m.is_object()) return Read::Nothing;
  const base::Json* got = m.contains("id") ? &m["id"] : nullptr;
  if (!got) return take_event(m) ? Read::Dialog : Read::Event;
  std::string reply_sid = m.contains("sessionId") && m["sessionId"].is_string()
                              ? m["sessionId"].get<std::string>()
                              : std::string();
  // A late reply to another command is dropped.
  if (!want || !got->is_number_unsigned() || got->get<uint64_t>() != *want || reply_sid != want_sid)
    return Read::Nothing;
  *reply = std::move(m);
  return Read::Reply;
}

base::Result<base::Json> CdpSession::send_within(std::string_view method, base::Json params,
                                                 milliseconds limit, bool to_page) {
  if (lost_) return base::Error(*lost_);
  // A crashed page answers nothing until a navigation brings it back.
  auto blocked_by_crash = [&] { return to_page && crashed_ && method != "Page.navigate"; };
  if (blocked_by_crash()) return base::Error(kPageCrashedText);
  uint64_t id = next_id_++;
  // nlohmann's objects keep their keys sorted, so the frame reads id, method, params.
  base::Json command = {{"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  const std::string sid = to_page ? session_id_ : std::string();
  if (!sid.empty()) command["sessionId"] = sid;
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
    base::Result<base::Json> reply = base::Json();
    switch (read_frame(std::chrono::duration_cast<milliseconds>(
                           std::min<Clock::duration>(left, kTick) + milliseconds(1)),
                       id, sid, &reply)) {
      case Read::Idle:
      case Read::Nothing:
        continue;
      case Read::Ended:
        return base::Error(*lost_);
      // The page answers nothing until the dialog is closed.
      case Read::Dialog:
        return base::Error(dialog_text(*dialog_));
      case Read::Event:
        if (lost_) return base::Error(*lost_);
        if (blocked_by_crash()) return base::Error(kPageCrashedText);
        continue;
      case Read::Reply:
        break;
    }
    if (!reply.ok()) return std::move(reply).error();
    base::Json& m = *reply;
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

void CdpSession::poll() {
  // What has arrived, not what keeps arriving: a page that sends without end is read for a
  // moment at most.
  for (auto until = Clock::now() + kPollLimit; !lost_ && Clock::now() < until;)
    if (read_frame(milliseconds(1), std::nullopt, {}, nullptr) == Read::Idle) return;
}

CdpSession::LoadWait CdpSession::wait_load_event(milliseconds limit) {
  auto seen = [&]() -> std::optional<LoadWait> {
    if (loaded_) return LoadWait::Loaded;
    if (lost_) return LoadWait::Lost;
    if (crashed_) return LoadWait::Crashed;
    if (dialog_) return LoadWait::Dialog;
    return std::nullopt;
  };
  if (auto already = seen()) return *already;
  auto deadline = Clock::now() + limit;
  while (!cancelled()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return LoadWait::TimedOut;
    Read got = read_frame(std::chrono::duration_cast<milliseconds>(
                              std::min<Clock::duration>(left, kTick) + milliseconds(1)),
                          std::nullopt, {}, nullptr);
    if (got == Read::Ended) return LoadWait::Lost;
    if (got == Read::Dialog || got == Read::Event)
      if (auto now = seen()) return *now;
  }
  return LoadWait::TimedOut;
}

std::optional<std::string_view> cdp_event_method(std::string_view frame) {
  constexpr std::string_view head = R"({"method":")";
  if (!frame.starts_with(head)) return std::nullopt;
  size_t end = frame.find('"', head.size());
  if (end == std::string_view::npos || end - head.size() > 200) return std::nullopt;
  std::string_view name = frame.substr(head.size(), end - head.size());
  if (name.find('\\') != std::string_view::npos) return std::nullopt;
  return name;
}

std::optional<uint64_t> cdp_reply_id(std::string_view frame) {
  constexpr std::string_view head = R"({"id":)";
  if (!frame.starts_with(head)) return std::nullopt;
  uint64_t id = 0;
  size_t i = head.size();
  for (; i < frame.size() && i < head.size() + 19 && frame[i] >= '0' && frame[i] <= '9'; ++i)
    id = id * 10 + static_cast<uint64_t>(frame[i] - '0');
  if (i == head.size() || i >= frame.size() || (frame[i] != ',' && frame[i] != '}'))
    return std::nullopt;
  return id;
}

bool is_read_event(std::string_view method) {
  for (std::string_view read :
       {"Page.loadEventFired", "Page.javascriptDialogOpening", "Page.javascriptDialogClosed",
        "Inspector.targetCrashed", "Inspector.targetReloadedAfterCrash", "Inspector.detached",
        "Target.detachedFromTarget"})
    if (method == read) return true;
  return is_navigation_event(method);
}

base::Result<void> enable_page_domains(CdpSession& session) {
  // Only Page: its events are the load and the dialogs. Runtime and DOM answer without being
  // enabled, and their events (a page's console, its DOM changes) are read by nothing.
  const char* domain = "Page.enable";
  // A refused enable leaves a usable session; a silent browser does not. A page that was
  // stuck in a script answers once the timed-out command has stopped it.
  auto r = session.send(domain, base::Json::object());
  if (!r.ok() && r.error().is(base::ErrorKind::TimedOut))
    r = session.send(domain, base::Json::object());
  // A crashed page is used as it is: a navigation brings it back.
  if (session.crashed()) return base::ok();
  // A dialog opened before this connection is not announced to it, and blocks the page.
  if (!r.ok() && r.error().is(base::ErrorKind::TimedOut))
    return base::Error(base::ErrorKind::TimedOut,
                       r.error().message() +
                           " (the page does not answer: it may show a JavaScript dialog "
                           "opened before Kavrin connected, to be answered in the browser)");
  if (!r.ok() && r.error().is(base::ErrorKind::Cancelled)) return std::move(r).error();
  // A dialog or a lost connection: nothing more can be sent.
  if (!r.ok() && (session.dialog() || session.lost())) return std::move(r).error();
  return base::ok();
}

base::Result<std::unique_ptr<CdpSession>> cdp_connect_browser(CdpModule& module,
                                                              const CdpSettings& s,
                                                              StuckPages* stuck) {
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
  if (auto known = stuck ? stuck->find(ws_url) : StuckPages::iterator();
      stuck && known != stuck->end()) {
    // This page did not answer earlier in the run: a moment tells whether it does now.
    auto r = session->send_to_page("Page.enable", base::Json::object(), kStuckRecheck);
    if (!r.ok() && r.error().is(base::ErrorKind::TimedOut))
      return base::Error(base::ErrorKind::TimedOut, known->second);
    stuck->erase(known);
    if (!r.ok() && (session->dialog() || session->lost())) return std::move(r).error();
    return session;
  }
  auto enabled = enable_page_domains(*session);
  if (!enabled.ok() && enabled.error().is(base::ErrorKind::TimedOut) && stuck)
    (*stuck)[ws_url] = enabled.error().message();
  KV_TRY_VOID(std::move(enabled));
  return session;
}

}  // namespace kavrin::desktop
