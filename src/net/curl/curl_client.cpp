// HttpClient on libcurl's multi interface. Each transfer runs on the caller's thread inside
// its own multi handle, so a cancel can wake the wait (curl_multi_wakeup) at once. Multi handles
// are pooled; a multi keeps its connection cache, so the next request (taken LIFO) reuses the
// open connection. DNS and TLS sessions are shared across them.
//
// Every transfer gets an easy handle of its own, never a reset one. A transfer that fails while
// its host name is being resolved keeps its receive buffer at the size it asked for (4 KiB for
// a compressed body); curl_easy_reset puts the size back to 16 KiB, and the size cannot be set
// again while that buffer exists, so the next transfer on the handle would read 16 KiB at a time
// into 4 KiB (the start-up version check without a network, then the first model answer).
//
// The body is bounded where libcurl hands it over: past a small amount of unread body the
// transfer pauses until read() takes it, and the whole-transfer limit and the cancel are
// checked in the write and progress callbacks, because one inflating step of a compressed
// body can produce gigabytes between two turns of the multi loop.
//
// Only gzip and deflate are offered and decoded: deflate's ratio (about 1:1032) keeps what one
// small network read inflates to bounded. brotli and zstd have no such bound (3 KB of brotli or
// 132 KB of zstd inflate to gigabytes in one step), so a body in any coding that was not
// offered is refused before its first byte is decoded.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "net/module_api.h"
#include "net/proxy.h"
#include "platform/module_entry.h"

namespace kavrin::net {
namespace {

using Clock = std::chrono::steady_clock;

// The most body taken in while the reader is away: past it the transfer pauses until the
// reader takes it.
constexpr size_t kUnreadLimit = 256 * 1024;
// What libcurl holds for a paused transfer is the decoded rest of one network read, handed
// back whole on resuming; small reads keep it small (4 KiB of deflate inflates to at most
// ~4 MiB).
constexpr long kCompressedReadSize = 4 * 1024;
// The content codings offered, and so the only ones decoded.
constexpr const char* kOfferedCodings = "gzip, deflate";

// Why a callback stopped the transfer.
enum class Stop { None, Deadline, Cancelled, StackedEncoding, UnofferedEncoding };

struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class Shared {
 public:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURLSH* share() const { return share_; }

  Slot take() {
    Slot s;
    s.easy = curl_easy_init();
    {
      std::lock_guard lk(pool_mu_);
      if (!pool_.empty()) {
        s.multi = pool_.back();
        pool_.pop_back();
        return s;
      }
    }
    s.multi = curl_multi_init();
    return s;
  }

  // The easy handle is never reused (see the top of this file); the multi keeps the connections.
  void give_back(Slot s) {
    if (s.easy) curl_easy_cleanup(s.easy);
    if (!s.multi) return;
    std::lock_guard lk(pool_mu_);
    if (pool_.size() < kMaxIdle) {
      pool_.push_back(s.multi);
      return;
    }
    curl_multi_cleanup(s.multi);
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks_[data % kLocks].unlock();
  }
  static constexpr int kLocks = 8;
  std::mutex locks_[kLocks];
  CURLSH* share_ = nullptr;
  std::mutex pool_mu_;
  std::vector<CURLM*> pool_;
};

Shared& shared() {
  static Shared* s = new Shared();  // lives to the end of the process
  return *s;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(HttpRequest req) : req_(std::move(req)) {}

  ~CurlResponse() override {
    registration_ = CancelToken::Registration();
    if (added_) curl_multi_remove_handle(slot_.multi, slot_.easy);
    curl_slist_free_all(header_list_);
    if (slot_.easy || slot_.multi) shared().give_back(slot_);
  }

  // Sets the transfer up and runs it until the final headers are in.
  bool start() {
    for (const auto& h : req_.headers) {
      if (!is_valid_header_name(h.name)) {
        return fail(NetErrorKind::InvalidRequest, "invalid header name `" + h.name + "`");
      }
      if (!is_valid_header_value(h.value)) {
        // The value may be a secret: never echo it.
        return fail(NetErrorKind::InvalidRequest,
                    "the value of header `" + h.name + "` is not a valid header value");
      }
    }
    slot_ = shared().take();
    if (!slot_.multi || !slot_.easy)
      return fail(NetErrorKind::Other, "curl handle allocation failed");
    CURL* e = slot_.easy;
    errbuf_[0] = 0;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_SHARE, shared().share());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A name lookup that hangs (no network) would otherwise hold the end of the transfer until
    // the resolver gives up, past the time limit and past a cancel: the lookup thread is left
    // to finish on its own.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_URL, req_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that asks for it never follows a redirect from https down to http.
    bool tls_only = req_.https_redirects_only && req_.url.size() >= 8 &&
                    std::equal(req_.url.begin(), req_.url.begin() + 8, "https://",
                               [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, tls_only ? "https" : "http,https");
    // The usual OpenSSL variables name other trust anchors (a company CA, a test CA).
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
      curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
      curl_easy_setopt(e, CURLOPT_CAPATH, dir);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, req_.max_redirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req_.connect_timeout.count()));
    if (req_.total_timeout) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req_.total_timeout->count()));
      deadline_ = Clock::now() + *req_.total_timeout;
    }
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (req_.decompress) {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, kOfferedCodings);
      // Refused once a receive buffer exists; a fresh handle has none.
      if (curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kCompressedReadSize) != CURLE_OK)
        return fail(NetErrorKind::Other, "curl refused the receive buffer size");
    }

    // Proxy: always set explicitly so the library never picks one on its own.
    std::string proxy;
    std::string no_proxy;
    if (req_.proxy == ProxyMode::Environment) {
      auto c = proxy_from_environment(req_.url);
      proxy = c.proxy;
      no_proxy = c.no_proxy;
    } else if (req_.proxy == ProxyMode::Explicit) {
      proxy = normalize_proxy_url(req_.proxy_url);
    }
    proxy_ = proxy;
    no_proxy_ = no_proxy;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy_.c_str());
    // Set even when empty: left unset, the library reads no_proxy from the environment itself.
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_.c_str());

    const std::string& m = req_.method;
    bool with_body = !req_.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (with_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req_.body.data());
    }
    for (const auto& h : req_.headers) {
      // "Name:" with nothing after it would remove the header instead of sending it empty;
      // "Name;" sends it with an empty value.
      bool blank = h.value.find_first_not_of(" \t") == std::string::npos;
      std::string line = blank ? h.name + ";" : h.name + ": " + h.value;
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // No "Expect: 100-continue" round trip for large bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlResponse::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    CURLM* multi = slot_.multi;
    registration_ = req_.cancel.on_cancel([multi] { curl_multi_wakeup(multi); });
    if (curl_multi_add_handle(multi, e) != CURLM_OK)
      return fail(NetErrorKind::Other, "curl_multi_add_handle failed");
    added_ = true;
    last_activity_ = Clock::now();
    if (!pump([this] { return headers_done_; })) return false;
    if (!headers_done_) finish_headers();
    return true;
  }

  int status() const override { return status_; }
  const HttpHeaders& headers() const override { return headers_; }
  const std::string& effective_url() const override { return effective_url_; }
  const NetError& error() const override { return error_; }

  ReadStatus read(std::string& out) override {
    if (failed_) return ReadStatus::Failed;
    if (buffer_.empty() && !done_) {
      if (!pump([this] { return !buffer_.empty(); })) {
        if (buffer_.empty()) return ReadStatus::Failed;
      }
    }
    if (!buffer_.empty()) {
      out.swap(buffer_);
      buffer_.clear();
      resume();
      return ReadStatus::Data;
    }
    if (failed_) return ReadStatus::Failed;
    return ReadStatus::End;
  }

  const NetError& failure() const { return error_; }

 private:
  bool fail(NetErrorKind kind, std::string description) {
    failed_ = true;
    error_ = NetError{kind, std::move(description)};
    return false;
  }

  // Lets a paused transfer go on now that its body has been taken. libcurl may hand the held
  // data over at once, through on_write: that is taken whole (it is already in memory, and
  // pausing in the middle of it would make libcurl copy the rest again).
  void resume() {
    if (!paused_ || done_) return;
    paused_ = false;
    draining_ = true;
    CURLcode rc = curl_easy_pause(slot_.easy, CURLPAUSE_CONT);
    draining_ = false;
    if (rc != CURLE_OK && !failed_) {
      done_ = true;
      fail(classify(rc), describe(rc));
    }
  }

  // Whether a callback must stop the transfer, and why.
  Stop must_stop() const {
    if (stop_ != Stop::None) return stop_;
    if (req_.cancel.cancelled()) return Stop::Cancelled;
    if (deadline_ && Clock::now() >= *deadline_) return Stop::Deadline;
    return Stop::None;
  }

  void finish_headers() {
    headers_done_ = true;
    if (status_ == 0) {
      long code = 0;
      curl_easy_getinfo(slot_.easy, CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<int>(code);
    }
    char* url = nullptr;
    curl_easy_getinfo(slot_.easy, CURLINFO_EFFECTIVE_URL, &url);
    effective_url_ = url ? url : req_.url;
  }

  NetErrorKind classify(CURLcode code) const {
    switch (stop_) {
      case Stop::Deadline:
        return NetErrorKind::Timeout;
      case Stop::Cancelled:
        return NetErrorKind::Cancelled;
      case Stop::StackedEncoding:
      case Stop::UnofferedEncoding:
        return NetErrorKind::Decode;
      case Stop::None:
        break;
    }
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        return NetErrorKind::Timeout;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_PROXY:
        return NetErrorKind::Connect;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return NetErrorKind::InvalidRequest;
      case CURLE_TOO_MANY_REDIRECTS:
        return NetErrorKind::Redirect;
      case CURLE_BAD_CONTENT_ENCODING:
        return NetErrorKind::Decode;
      case CURLE_ABORTED_BY_CALLBACK:
        return NetErrorKind::Cancelled;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_SSL_SHUTDOWN_FAILED:
        return headers_done_ ? NetErrorKind::Receive : NetErrorKind::Send;
      default:
        return headers_done_ ? NetErrorKind::Receive : NetErrorKind::Other;
    }
  }

  std::string describe(CURLcode code) const {
    switch (stop_) {
      case Stop::Deadline:
        return "Timeout was reached: the transfer took longer than " +
               std::to_string(req_.total_timeout->count()) + " milliseconds";
      case Stop::Cancelled:
        return "request cancelled";
      case Stop::StackedEncoding:
        return "the response stacks content encodings; only one is decoded";
      case Stop::UnofferedEncoding:
        return "the response body is in content coding " + unoffered_ +
               ", which was not offered (" + kOfferedCodings + ")";
      case Stop::None:
        break;
    }
    // What libcurl holds for a paused transfer is capped; past the cap it says "Out of memory",
    // which would send the user looking at the wrong thing.
    if (code == CURLE_OUT_OF_MEMORY && headers_done_) return "response body too large";
    std::string what = curl_easy_strerror(code);
    if (errbuf_[0]) {
      std::string detail = errbuf_;
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      if (!detail.empty() && detail != what) what += ": " + detail;
    }
    return what;
  }

  // Drives the transfer until `ready()` holds, the transfer ends, or it fails. False on failure.
  template <class Pred>
  bool pump(Pred ready) {
    while (true) {
      if (ready()) return true;
      if (done_) return !failed_;
      if (req_.cancel.cancelled()) return fail(NetErrorKind::Cancelled, "request cancelled");
      int running = 0;
      CURLMcode mc = curl_multi_perform(slot_.multi, &running);
      if (mc != CURLM_OK) return fail(NetErrorKind::Other, curl_multi_strerror(mc));
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(slot_.multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        done_ = true;
        CURLcode rc = msg->data.result;
        if (rc != CURLE_OK) {
          fail(classify(rc), describe(rc));
        } else if (!headers_done_) {
          finish_headers();
        }
      }
      if (ready()) return true;
      if (done_) return !failed_;
      int wait_ms = 1000;
      if (req_.idle_timeout) {
        auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity_);
        auto left_ms = *req_.idle_timeout - idle;
        if (left_ms.count() <= 0) {
          return fail(NetErrorKind::Timeout, "Timeout was reached: no data received for " +
                                                 std::to_string(req_.idle_timeout->count()) +
                                                 " milliseconds");
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left_ms.count()));
      }
      curl_multi_poll(slot_.multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    self->last_activity_ = Clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      self->headers_.clear();
      self->status_ = 0;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        self->status_ = code;
      }
      return len;
    }
    if (line.empty()) {
      int st = self->status_;
      bool interim = st >= 100 && st < 200;
      bool followed = self->req_.follow_redirects && is_redirect(st) &&
                      find_header(self->headers_, "location").has_value();
      if (!interim && !followed) {
        // A coding without a bound on its ratio is refused before its first byte is decoded.
        if (self->req_.decompress) {
          if (auto coding = unoffered_coding(self->headers_)) {
            self->unoffered_ = std::move(*coding);
            self->stop_ = Stop::UnofferedEncoding;
            return 0;
          }
        }
        // Each coding multiplies what one network read can inflate to, beyond any bound.
        if (self->req_.decompress && content_codings(self->headers_) > 1) {
          self->stop_ = Stop::StackedEncoding;
          return 0;
        }
        self->finish_headers();
      }
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(base::trim(line.substr(0, colon)));
    std::string value(base::trim(line.substr(colon + 1)));
    self->headers_.push_back(HttpHeader{std::move(name), std::move(value)});
    return len;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    size_t len = size * n;
    if (!self->headers_done_) self->finish_headers();
    if (Stop why = self->must_stop(); why != Stop::None) {
      self->stop_ = why;
      return len == 0 ? 1 : 0;
    }
    if (self->buffer_.size() >= kUnreadLimit && !self->draining_) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->last_activity_ = Clock::now();
    self->buffer_.append(data, len);
    return len;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlResponse*>(user);
    Stop why = self->must_stop();
    if (why == Stop::None) return 0;
    self->stop_ = why;
    return 1;
  }

  // Calls `f` with each coding the Content-Encoding headers name, blanks trimmed, empty ones
  // passed over; `f` returns false to stop.
  template <class F>
  static void for_each_content_coding(const HttpHeaders& headers, F&& f) {
    for (const auto& h : headers) {
      if (!base::ascii_iequals(h.name, "content-encoding")) continue;
      std::string_view rest = h.value;
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view coding = base::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!coding.empty() && !f(coding)) return;
      }
    }
  }

  // How many codings the Content-Encoding headers name, "identity" not counted.
  static int content_codings(const HttpHeaders& headers) {
    int n = 0;
    for_each_content_coding(headers, [&](std::string_view coding) {
      if (!base::ascii_iequals(coding, "identity")) ++n;
      return true;
    });
    return n;
  }

  // The first coding the Content-Encoding headers name that was not offered, shown quoted (or
  // "of another name" when it is no plain token); none when every one was offered.
  static std::optional<std::string> unoffered_coding(const HttpHeaders& headers) {
    std::optional<std::string> found;
    for_each_content_coding(headers, [&](std::string_view coding) {
      for (std::string_view known : {"identity", "gzip", "x-gzip", "deflate"}) {
        if (base::ascii_iequals(coding, known)) return true;
      }
      found = coding.size() <= 32 && is_valid_header_name(coding)
                  ? "\"" + std::string(coding) + "\""
                  : std::string("of another name");
      return false;
    });
    return found;
  }

  HttpRequest req_;
  Slot slot_;
  std::string unoffered_;
  bool added_ = false;
  curl_slist* header_list_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::string proxy_;
  std::string no_proxy_;
  CancelToken::Registration registration_;
  Clock::time_point last_activity_;
  std::optional<Clock::time_point> deadline_;
  bool paused_ = false;
  bool draining_ = false;
  Stop stop_ = Stop::None;
  bool headers_done_ = false;
  bool done_ = false;
  bool failed_ = false;
  NetError error_;
  int status_ = 0;
  HttpHeaders headers_;
  std::string effective_url_;
  std::string buffer_;
};

class CurlClient final : public HttpClient {
 public:
  NetResult<std::unique_ptr<HttpResponse>> send(HttpRequest request) override {
    auto resp = std::make_unique<CurlResponse>(std::move(request));
    NetResult<std::unique_ptr<HttpResponse>> r;
    if (!resp->start()) {
      r.error = resp->failure();
      return r;
    }
    r.value = std::unique_ptr<HttpResponse>(std::move(resp));
    return r;
  }
};

}  // namespace
}  // namespace kavrin::net

KAVRIN_MODULE_INTERFACE(net, kavrin::net::kNetInterfaceVersion)

extern "C" __attribute__((visibility("default"))) void* kavrin_module_net() {
  static kavrin::net::CurlClient client;
  kavrin::net::shared();
  return static_cast<kavrin::net::HttpClient*>(&client);
}
