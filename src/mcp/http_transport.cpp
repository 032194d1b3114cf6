/*
 * Implements the streamable-HTTP MCP transport. send() posts notifications and answers on the
 * caller's thread. Each request gets a worker thread that POSTs it, follows same-origin redirects
 * and reads the JSON or event-stream reply. Every parsed message, and any fatal failure as a
 * Closed item, goes into one channel that receive() drains. The URL, session id and protocol
 * version are guarded by state_mu_ and read afresh for each request; the worker list and closed
 * flag are guarded by mu_. close() cancels the shared token, joins the workers, then ends the
 * session with DELETE.
 */
#include "mcp/http_transport.h"

#include <mutex>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/log.h"
#include "base/utf8.h"
#include "mcp/sse_reader.h"
#include "net/http.h"

namespace kavrin::mcp {

namespace {

using Clock = std::chrono::steady_clock;
// 64 << 20 is 67,108,864 bytes (64 MiB). It caps a JSON body and the data buffered by the
// event-stream reader.
constexpr size_t kMaxBodyBytes = 64u << 20;
// Checked with hop >= 5 while hop starts at 0, so five redirects are followed and a sixth redirect
// fails.
constexpr int kMaxRedirects = 5;
// A stream that ends before the answer is resumed with GET and Last-Event-ID after the
// server's "retry:" time (this when it gave none), at most this many times in a row without a
// message in between, and never past the request's own deadline.
constexpr std::chrono::milliseconds kDefaultResumeWait{1000};
constexpr int kMaxIdleResumes = 5;

// Keeps the first 300 bytes for error texts, trimmed and passed through base::lossy_utf8, because
// the cut can split a multibyte character.
std::string body_snippet(std::string_view body) {
  std::string t = base::lossy_utf8(base::trim(body.substr(0, 300)));
  return t;
}

// A response carries an id and no method. A server request that reuses the same id value is
// therefore not taken as the answer.
bool is_answer_to(const base::Json& msg, const base::Json& id) {
  return msg.is_object() && !msg.contains("method") && msg.contains("id") && msg["id"] == id;
}

class HttpTransportImpl : public McpTransport {
 public:
  // The channel is made once here. tx_ is written from worker threads and the caller's thread, and
  // rx_ is read only by receive().
  HttpTransportImpl(net::HttpClient* client, std::string url,
                    std::map<std::string, std::string> headers, const McpLimits& limits)
      : client_(client), url_(std::move(url)), extra_(std::move(headers)), limits_(limits) {
    auto [tx, rx] = base::make_channel<Inbound>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  ~HttpTransportImpl() override { close(); }

  base::Result<void> send(const base::Json& message, Clock::time_point deadline) override {
    // Only a message with both method and id is a request that expects an answer on its own POST.
    // Anything else is posted inline and returns ok even if the POST failed.
    if (!(message.contains("method") && message.contains("id"))) {
      // Notifications and answers are delivered before the next message goes out, so the
      // server sees them in order; their failure shows on the next receive.
      {
        std::lock_guard lk(mu_);
        if (closed_) return base::Error("connection closed");
      }
      post(message, deadline);
      return base::ok();
    }
    std::lock_guard lk(mu_);
    if (closed_) return base::Error("connection closed");
    // Finished workers are pruned here, under mu_, so the list holds only requests still in flight
    // plus ones that just ended.
    std::erase_if(workers_, [](const auto& w) { return w->done.load(); });
    auto w = std::make_unique<Worker>();
    Worker* raw = w.get();
    base::Json msg = message;
    // The message is copied into the lambda because the caller's reference may not outlive the
    // thread. raw stays valid because workers_ owns the Worker until its thread is joined.
    raw->thread = std::jthread([this, raw, msg = std::move(msg), deadline] {
      post(msg, deadline);
      raw->done = true;
    });
    workers_.push_back(std::move(w));
    return base::ok();
  }

  bool receive(Inbound& out, std::chrono::milliseconds limit) override {
    // Once a Closed item has been seen, every later call returns the same failure without touching
    // the channel.
    if (failed_) {
      out = Inbound{Inbound::Kind::Closed, {}, failure_};
      return true;
    }
    // Any status other than Ok, including a timeout, reports no message.
    if (rx_.recv_for(out, limit) != base::RecvStatus::Ok) return false;
    if (out.kind == Inbound::Kind::Closed) {
      failed_ = true;
      failure_ = out.reason;
    }
    return true;
  }

  void set_protocol_version(const std::string& version) override {
    std::lock_guard lk(state_mu_);
    protocol_version_ = version;
  }

  // closed_ makes this run once. Workers are moved out under mu_ and joined after the lock is
  // released.
  void close() override {
    std::vector<std::unique_ptr<Worker>> workers;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      workers.swap(workers_);
    }
    cancel_.cancel();
    workers.clear();  // joins: every read wakes on the cancel
    std::string session;
    {
      std::lock_guard lk(state_mu_);
      session = session_id_;
    }
    // The DELETE is sent only when the server gave a session id.
    if (session.empty()) return;
    net::HttpRequest req = base_request("DELETE");
    // The DELETE is bounded by limits_.close_request for both connect and total time, its body is
    // read to at most 64 KiB, and its failure is only logged.
    req.total_timeout = limits_.close_request;
    req.connect_timeout = limits_.close_request;
    auto r = net::fetch(*client_, std::move(req), 64 * 1024);
    if (!r.ok())
      KLOG_DEBUG("kavrin::mcp_protocol", "MCP session end not delivered",
                 {"error", r.error.description});
  }

 private:
  struct Worker {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  // Reads url_, session_id_ and protocol_version_ when the request is built, so a redirect or a
  // new session id affects every later request. Redirects are turned off so that post() can check
  // the origin itself.
  net::HttpRequest base_request(std::string method) {
    net::HttpRequest req;
    req.method = std::move(method);
    std::lock_guard lk(state_mu_);
    req.url = url_;
    for (const auto& [k, v] : extra_) req.headers.push_back({k, v});
    if (!session_id_.empty()) req.headers.push_back({"mcp-session-id", session_id_});
    if (!protocol_version_.empty())
      req.headers.push_back({"mcp-protocol-version", protocol_version_});
    req.follow_redirects = false;
    return req;
  }

  // Failures are not returned to send(). They travel as a Closed item behind any message already
  // delivered, so receive() reports them in order.
  void fail(std::string reason) { tx_.send(Inbound{Inbound::Kind::Closed, {}, std::move(reason)}); }

  void deliver(base::Json msg, const base::Json& awaited, bool& answered) {
    // answered marks the response to this POST's own request. Every message is still forwarded,
    // including server requests and notifications.
    if (!awaited.is_null() && is_answer_to(msg, awaited)) answered = true;
    tx_.send(Inbound{Inbound::Kind::Message, std::move(msg), {}});
  }

  void deliver_text(std::string_view text, const base::Json& awaited, bool& answered) {
    // Invalid UTF-8 is repaired before parsing instead of being dropped. A batch array is split
    // into its objects, other elements and scalars are ignored, and an unparsable body is only
    // logged.
    auto r = base::is_valid_utf8(text) ? base::parse_json(text)
                                       : base::parse_json(base::lossy_utf8(text));
    if (!r.ok()) {
      KLOG_DEBUG("kavrin::mcp_protocol", "MCP server sent a body that is not JSON");
      return;
    }
    base::Json parsed = std::move(*r);
    if (parsed.is_array()) {
      for (auto& m : parsed)
        if (m.is_object()) deliver(std::move(m), awaited, answered);
    } else if (parsed.is_object()) {
      deliver(std::move(parsed), awaited, answered);
    }
  }

  // One POST and its answer; runs on the message's worker thread.
  void post(const base::Json& msg, Clock::time_point deadline) {
    // A request (method and id) waits for its answer on this POST.
    base::Json awaited = nullptr;
    // awaited stays null for notifications and answers. That selects a total timeout below and
    // skips every "no answer" failure.
    if (msg.contains("method") && msg.contains("id")) awaited = msg["id"];
    const std::string body = base::dump_json(msg);

    std::unique_ptr<net::HttpResponse> resp;
    for (int hop = 0;; ++hop) {
      net::HttpRequest req = base_request("POST");
      req.headers.push_back({"content-type", "application/json"});
      req.headers.push_back({"accept", "application/json, text/event-stream"});
      req.body = body;
      req.cancel = cancel_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Clamped to at least 1 ms, so an already passed deadline still gives a positive timeout.
      left = std::max(left, std::chrono::milliseconds(1));
      // The connect timeout never exceeds the time left or the request's default.
      req.connect_timeout = std::min(left, req.connect_timeout);
      if (awaited.is_null()) {
        // A notification or an answer, sent on the caller's thread: bounded here.
        req.total_timeout = left;
      } else {
        // The session's own deadline ends a request (and closing cancels it); this is only
        // a backstop, late enough never to race it.
        req.idle_timeout = left + std::chrono::seconds(5);
      }
      auto sent = client_->send(std::move(req));
      if (!sent.ok()) {
        // cancel_ is cancelled only by close(), which needs no report. Any other send error ends
        // the connection.
        if (sent.error.kind != net::NetErrorKind::Cancelled) fail(sent.error.description);
        return;
      }
      resp = std::move(*sent.value);
      int status = resp->status();
      // Every 3xx status except 304 is treated as a redirect.
      if (status >= 300 && status < 400 && status != 304) {
        auto loc = resp->header("location");
        std::string current;
        {
          std::lock_guard lk(state_mu_);
          current = url_;
        }
        // A missing Location header, or one that leaves the origin, gives an empty target and
        // fails below.
        std::string next = loc ? same_origin_redirect(current, *loc) : std::string();
        if (next.empty() || hop >= kMaxRedirects) {
          fail("HTTP " + std::to_string(status) +
               (loc ? " redirect to " + std::string(*loc) + " not followed" : ""));
          return;
        }
        std::lock_guard lk(state_mu_);
        // url_ itself is replaced, so every later request from this transport also goes to the
        // redirect target.
        url_ = next;
        continue;
      }
      break;
    }

    const int status = resp->status();
    if (status < 200 || status >= 300) return fail_status(*resp);
    // Any 2xx response may set or replace the session id. An empty header leaves the current id as
    // it is.
    if (auto sid = resp->header("mcp-session-id"); sid && !sid->empty()) {
      std::lock_guard lk(state_mu_);
      session_id_ = std::string(*sid);
    }
    // 202 or 204 is enough for a notification or an answer. For a request it means no answer can
    // follow.
    if (status == 202 || status == 204) {
      if (!awaited.is_null()) fail("the server accepted the request without answering it");
      return;
    }

    std::string type = base::ascii_lower(resp->header("content-type").value_or(""));
    bool answered = false;
    // The type is lower-cased and matched as a prefix, so "Text/Event-Stream; charset=utf-8" is
    // accepted.
    if (type.rfind("text/event-stream", 0) == 0) {
      int messages = 0;
      SseReader sse([&](SseEvent&& ev) {
        // Only unnamed or "message" events carry JSON-RPC. messages counts the non-blank ones so
        // that a stream which delivered something can be told apart from an idle one.
        if (!ev.event.empty() && ev.event != "message") return;
        if (!base::trim(ev.data).empty()) ++messages;
        deliver_text(ev.data, awaited, answered);
      });
      for (int idle_resumes = 0;;) {
        int before = messages;
        net::ReadStatus st = read_events(*resp, sse, answered);
        if (cancel_.cancelled()) return;
        if (st == net::ReadStatus::Data) return fail("the server sent an event larger than 64 MiB");
        // A request stops reading once answered. A notification or answer needs nothing from the
        // stream.
        if (answered || awaited.is_null()) break;
        // A stream that ended with an event id can be resumed where it stopped.
        if (sse.last_event_id().empty()) {
          if (st == net::ReadStatus::Failed) return fail(resp->error().description);
          break;
        }
        // The counter resets whenever the last stream delivered at least one message. Example: a
        // stream ends, a resume brings two messages and ends again, so the counter goes back to 0.
        idle_resumes = messages > before ? 0 : idle_resumes + 1;
        auto wait = sse.retry().value_or(kDefaultResumeWait);
        // With no retry field the wait is 1000 ms. Five resumes in a row without a message are
        // allowed, and the sixth idle end stops. A wait that would reach the deadline also stops,
        // and then the "ended its answer without a response" failure below applies.
        if (idle_resumes > kMaxIdleResumes || Clock::now() + wait >= deadline) break;
        // sleep_for returns false only on cancellation, which close() handles without a report.
        if (!cancel_.sleep_for(wait)) return;
        // The same SseReader keeps its last event id and retry time across resumed streams.
        resp = resume(sse.last_event_id(), deadline);
        if (!resp) return;
      }
    } else if (type.rfind("application/json", 0) == 0) {
      std::string text;
      auto r = net::read_to_end(*resp, text, kMaxBodyBytes);
      if (cancel_.cancelled()) return;
      if (!r.ok()) return fail(r.error.description);
      deliver_text(text, awaited, answered);
    } else if (!awaited.is_null()) {
      return fail("the server answered with content type \"" + type + "\"");
    }
    if (!awaited.is_null() && !answered) fail("the server ended its answer without a response");
  }

  // Reads up to 16 KiB of the body and ignores a read failure, so the status still gets reported,
  // e.g. "HTTP 401: <first 300 bytes>".
  void fail_status(net::HttpResponse& resp) {
    std::string text;
    (void)net::read_to_end(resp, text, 16 * 1024);
    std::string snippet = body_snippet(text);
    fail("HTTP " + std::to_string(resp.status()) + (snippet.empty() ? "" : ": " + snippet));
  }

  // Feeds an event stream to `sse` until the answer is in (the stream stays open after it only
  // for more server messages we do not need), the stream ends (End or Failed), or an event
  // outgrows the body limit (Data).
  net::ReadStatus read_events(net::HttpResponse& resp, SseReader& sse, const bool& answered) {
    std::string piece;
    net::ReadStatus st = net::ReadStatus::End;
    // answered is checked before each read, so reading stops right after the answering event
    // instead of waiting for the server to end the stream.
    while (!answered && (st = resp.read(piece)) == net::ReadStatus::Data) {
      sse.feed(piece);
      if (sse.buffered() > kMaxBodyBytes) return net::ReadStatus::Data;
    }
    // finish() is called only when the stream ended, not when reading stopped at the answer.
    if (!answered) sse.finish();
    // An answered stream reports End whatever the last read returned, so post() never treats it as
    // failed.
    return answered ? net::ReadStatus::End : st;
  }

  // The GET that resumes an event stream after `last_id`; null after a failure (reported).
  std::unique_ptr<net::HttpResponse> resume(const std::string& last_id,
                                            Clock::time_point deadline) {
    // Carries the same endpoint, extra headers, session id and protocol version as a POST. The
    // timeouts follow the same scheme as a request POST.
    net::HttpRequest req = base_request("GET");
    req.headers.push_back({"accept", "text/event-stream"});
    req.headers.push_back({"last-event-id", last_id});
    req.cancel = cancel_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    left = std::max(left, std::chrono::milliseconds(1));
    req.connect_timeout = std::min(left, req.connect_timeout);
    req.idle_timeout = left + std::chrono::seconds(5);
    auto sent = client_->send(std::move(req));
    if (!sent.ok()) {
      if (sent.error.kind != net::NetErrorKind::Cancelled) fail(sent.error.description);
      return nullptr;
    }
    std::unique_ptr<net::HttpResponse> resp = std::move(*sent.value);
    if (resp->status() < 200 || resp->status() >= 300) {
      fail_status(*resp);
      return nullptr;
    }
    std::string type = base::ascii_lower(resp->header("content-type").value_or(""));
    // A resumed reply must itself be an event stream, or the request fails.
    if (type.rfind("text/event-stream", 0) != 0) {
      fail("the server resumed its answer with content type \"" + type + "\"");
      return nullptr;
    }
    return resp;
  }

  net::HttpClient* client_;
  std::mutex state_mu_;  // url_, session_id_, protocol_version_
  std::string url_;
  std::map<std::string, std::string> extra_;
  McpLimits limits_;
  std::string session_id_;
  std::string protocol_version_;
  net::CancelToken cancel_;

  std::mutex mu_;  // workers_, closed_
  std::vector<std::unique_ptr<Worker>> workers_;
  bool closed_ = false;

  base::Sender<Inbound> tx_;
  base::Receiver<Inbound> rx_;
  // failed_ and failure_ are touched only by receive() and need no lock.
  bool failed_ = false;  // receiving side only
  std::string failure_;
};

}  // namespace

std::string url_origin(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme = base::ascii_lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(scheme_end + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos)
    authority = authority.substr(authority.rfind('@') + 1);
  if (authority.empty()) return {};
  std::string host = base::ascii_lower(authority);
  // The default port is the same origin as no port.
  if (scheme == "http" && base::ends_with(host, ":80")) host.resize(host.size() - 3);
  if (scheme == "https" && base::ends_with(host, ":443")) host.resize(host.size() - 4);
  return scheme + "://" + host;
}

std::string same_origin_redirect(std::string_view base, std::string_view location) {
  if (url_origin(base).empty()) return {};
  location = base::trim(location);
  if (location.size() >= 1 && location[0] == '/' && !(location.size() >= 2 && location[1] == '/')) {
    // A path on the same server: keep the scheme and authority as written.
    size_t authority = base.find("://") + 3;
    size_t path = base.find_first_of("/?#", authority);
    return std::string(base.substr(0, path)) + std::string(location);
  }
  if (url_origin(location) != url_origin(base)) return {};
  return std::string(location);
}

base::Result<std::unique_ptr<McpTransport>> HttpTransport::create(
    std::string url, std::map<std::string, std::string> headers, const McpLimits& limits) {
  // A non-http(s) URL is rejected before any HTTP client is obtained.
  if (url_origin(url).empty())
    return base::Error("URL must start with http:// or https://: " + url);
  auto client = net::http_client();
  if (!client.ok()) return std::move(client).error();
  return std::unique_ptr<McpTransport>(
      new HttpTransportImpl(*client, std::move(url), std::move(headers), limits));
}

}  // namespace kavrin::mcp
