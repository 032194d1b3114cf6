// The HTTP client on WinHTTP: TLS and its certificates are the system's; proxies are chosen by
// our own rules (net/proxy.h) and handed over per request. Compiled into the Windows
// executable and found by the module loader in its export table.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/module_api.h"
#include "net/proxy.h"
#include "platform/win/win_util.h"

namespace kavrin::net {

namespace {

using platform::win::narrow;
using platform::win::widen;

// FROM_HMODULE with winhttp.dll's handle finds WinHTTP's own codes, and FROM_SYSTEM finds the
// rest. The system allocates buf, which is why it is freed with LocalFree. Trailing CR, LF and
// spaces are cut, a fallback replaces an empty text, and the code is always appended.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n && buf ? narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "WinHTTP error";
  return text + " (error " + std::to_string(code) + ")";
}

// Unlisted codes depend on where they occurred. before_response is true on the way to the response
// head, giving Send, and false while the body is read, giving Receive.
NetErrorKind kind_of(DWORD code, bool before_response) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_TIMEOUT:
    case 10060:  // WSAETIMEDOUT: how wine reports a passed receive limit
      return NetErrorKind::Timeout;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return NetErrorKind::Connect;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return NetErrorKind::Redirect;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return NetErrorKind::Cancelled;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return NetErrorKind::InvalidRequest;
    default:
      return before_response ? NetErrorKind::Send : NetErrorKind::Receive;
  }
}

// Closes the request handle (which makes a waiting WinHTTP call fail at once) when the request
// is cancelled or its whole-transfer limit passes; remembers which of the two it was.
class Watch {
 public:
  // The callback and the timer capture `this`, so a Watch is only held through a unique_ptr and
  // never moved. The timer thread waits on cv_ and fires only if the deadline passes with done_
  // still false.
  Watch(HINTERNET request, const CancelToken& cancel,
        std::optional<std::chrono::milliseconds> total)
      : request_(request) {
    registration_ = cancel.on_cancel([this] { fire(NetErrorKind::Cancelled); });
    if (total) {
      auto deadline = std::chrono::steady_clock::now() + *total;
      timer_ = std::thread([this, deadline] {
        std::unique_lock lk(mu_);
        if (!cv_.wait_until(lk, deadline, [&] { return done_; })) {
          lk.unlock();
          fire(NetErrorKind::Timeout);
        }
      });
    }
  }
  // The order matters. Setting done_ makes any later fire() return and wakes the timer. The join
  // ensures the thread no longer touches this object. The registration is then replaced by an
  // empty one. The handle is closed here only if fire() has not closed it, so it is closed once.
  ~Watch() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (timer_.joinable()) timer_.join();
    registration_ = CancelToken::Registration();
    std::lock_guard lk(mu_);
    if (!closed_) ::WinHttpCloseHandle(request_);
  }
  // The reason the handle was closed, if it was.
  std::optional<NetErrorKind> reason() {
    std::lock_guard lk(mu_);
    return reason_;
  }

 private:
  // The first of cancel and timeout wins. A later one, or one after the destructor set done_,
  // changes nothing.
  void fire(NetErrorKind why) {
    std::lock_guard lk(mu_);
    if (closed_ || done_) return;
    reason_ = why;
    closed_ = true;
    ::WinHttpCloseHandle(request_);
  }
  HINTERNET request_;
  std::mutex mu_;
  std::condition_variable cv_;
  // done_ is set only by the destructor. closed_ is set by whichever of fire() and the destructor
  // closes the handle.
  bool done_ = false, closed_ = false;
  std::optional<NetErrorKind> reason_;
  std::thread timer_;
  CancelToken::Registration registration_;
};

class WinHttpResponse final : public HttpResponse {
 public:
  WinHttpResponse(HINTERNET connect, HINTERNET request, std::unique_ptr<Watch> watch)
      : connect_(connect), request_(request), watch_(std::move(watch)) {}
  // The watch goes first, so the request handle is closed before its parent connection handle.
  ~WinHttpResponse() override {
    watch_.reset();  // closes the request
    ::WinHttpCloseHandle(connect_);
  }
  int status() const override { return status_; }
  const HttpHeaders& headers() const override { return headers_; }
  const std::string& effective_url() const override { return url_; }
  const NetError& error() const override { return error_; }

  // Reads only what WinHttpQueryDataAvailable says is there, so streamed events are handed
  // on as they arrive.
  ReadStatus read(std::string& out) override {
    // ended_ is sticky: after End or Failed, later calls repeat that result without calling
    // WinHTTP.
    if (ended_) return failed_ ? ReadStatus::Failed : ReadStatus::End;
    DWORD avail = 0;
    if (!::WinHttpQueryDataAvailable(request_, &avail)) return fail(::GetLastError());
    if (avail == 0) {
      ended_ = true;
      return ReadStatus::End;
    }
    // out is sized to what is available, then shrunk to what was read. If 4096 bytes are available
    // and 1000 are read, 1000 remain.
    out.resize(avail);
    DWORD got = 0;
    if (!::WinHttpReadData(request_, out.data(), avail, &got)) return fail(::GetLastError());
    if (got == 0) {
      ended_ = true;
      return ReadStatus::End;
    }
    out.resize(got);
    return ReadStatus::Data;
  }

  // The watch tells a cancel or the total limit from a failure of the connection.
  NetError failure_for(DWORD code, bool before_response) {
    // A cancel or timeout closes the handle, which makes the pending call fail with some WinHTTP
    // code. The recorded reason takes precedence, so that code is not reported as a connection
    // failure.
    auto why = watch_->reason();
    if (why == NetErrorKind::Timeout)
      return {NetErrorKind::Timeout, "the transfer took longer than its time limit"};
    if (why == NetErrorKind::Cancelled) return {NetErrorKind::Cancelled, "cancelled"};
    return {kind_of(code, before_response), winhttp_error_text(code)};
  }

  void set_head(int status, HttpHeaders headers, std::string url) {
    status_ = status;
    headers_ = std::move(headers);
    url_ = std::move(url);
  }

 private:
  ReadStatus fail(DWORD code) {
    // Both flags are set, so every later read returns Failed with the same error.
    ended_ = failed_ = true;
    error_ = failure_for(code, false);
    return ReadStatus::Failed;
  }
  HINTERNET connect_, request_;
  std::unique_ptr<Watch> watch_;
  int status_ = 0;
  HttpHeaders headers_;
  std::string url_;
  NetError error_;
  bool ended_ = false, failed_ = false;
};

// Take "HTTP/1.1 200 OK\r\nA:  b \r\n\r\n": the status line is skipped, "A:  b " gives {"A", "b"},
// and the final empty line is skipped and ends the loop. Lines with no colon or an empty name are
// dropped, and repeated names are kept in order.
HttpHeaders parse_raw_headers(const std::string& raw) {
  HttpHeaders out;
  size_t pos = raw.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    size_t start = pos + 2;
    size_t end = raw.find("\r\n", start);
    std::string line =
        raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    out.push_back({line.substr(0, colon), value});
  }
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  // The session has no proxy of its own, so the only proxy is the one apply_proxy sets per
  // request. A failed open leaves session_ null, and every send reports it.
  WinHttpClient() {
    session_ = ::WinHttpOpen(L"kavrin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
  }

  NetResult<std::unique_ptr<HttpResponse>> send(HttpRequest req) override {
    using R = NetResult<std::unique_ptr<HttpResponse>>;
    if (!session_) return R::failure(NetErrorKind::Other, winhttp_error_text(::GetLastError()));
    // Header checks and the cancel check run before any handle is opened.
    for (const auto& h : req.headers)
      if (!is_valid_header_name(h.name) || !is_valid_header_value(h.value))
        return R::failure(NetErrorKind::InvalidRequest, "invalid header " + h.name);
    if (req.cancel.cancelled()) return R::failure(NetErrorKind::Cancelled, "cancelled");

    std::wstring url = widen(req.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // Nonzero lengths with null pointers make WinHttpCrackUrl point the fields into `url`. Host
    // and path are therefore copied out while url is alive, and the query (extra info) is appended
    // to the path.
    uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = uc.dwSchemeLength =
        static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &uc))
      return R::failure(NetErrorKind::InvalidRequest, "invalid URL " + req.url);
    if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)
      return R::failure(NetErrorKind::InvalidRequest, "unsupported scheme in " + req.url);
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    HINTERNET connect = ::WinHttpConnect(session_, host.c_str(), uc.nPort, 0);
    if (!connect) return R::failure(NetErrorKind::Connect, winhttp_error_text(::GetLastError()));
    DWORD flags = uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request =
        ::WinHttpOpenRequest(connect, widen(req.method).c_str(), path.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    // No response owns the connection yet, so it is closed here.
    if (!request) {
      DWORD err = ::GetLastError();
      ::WinHttpCloseHandle(connect);
      return R::failure(NetErrorKind::InvalidRequest, winhttp_error_text(err));
    }
    // From here on the response owns both handles, so every early return below closes them through
    // its destructor. The watch is armed before sending, so a cancel or the total limit can also
    // cut the send short.
    auto watch = std::make_unique<Watch>(request, req.cancel, req.total_timeout);
    auto response = std::make_unique<WinHttpResponse>(connect, request, std::move(watch));

    if (auto proxy_error = apply_proxy(request, req))
      return R::failure(NetErrorKind::InvalidRequest, *proxy_error);
    // The idle limit (or the total one, when shorter) bounds every wait through WinHTTP's own
    // limits, the response head's too (its limit is a setting of its own).
    auto limit = req.idle_timeout;
    // The shorter of the two limits applies: idle 30 s and total 10 s give 10000 ms. A limit of 0
    // becomes 1 ms, because 0 is what is passed when there is no limit.
    if (req.total_timeout && (!limit || *req.total_timeout < *limit)) limit = req.total_timeout;
    int connect_ms = static_cast<int>(req.connect_timeout.count());
    // connect_ms bounds both name resolution and connecting, and wait_ms bounds sending and
    // receiving.
    int wait_ms = limit ? static_cast<int>(std::max<long long>(limit->count(), 1)) : 0;
    ::WinHttpSetTimeouts(request, connect_ms, connect_ms, wait_ms, wait_ms);
    if (limit) {
      DWORD head_ms = static_cast<DWORD>(wait_ms);
      ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms,
                         sizeof head_ms);
    }
    // Not following means never following. https_redirects_only forbids only a redirect from https
    // to http.
    DWORD policy = !req.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_NEVER
                   : req.https_redirects_only
                       ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                       : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // A negative count is clamped to 0.
    DWORD max_redirects = static_cast<DWORD>(std::max<long>(req.max_redirects, 0));
    ::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                       sizeof max_redirects);
    if (req.decompress) {
      DWORD d = WINHTTP_DECOMPRESSION_FLAG_ALL;
      ::WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &d, sizeof d);
    }

    std::wstring header_block;
    // The header checks above keep CR and LF out of names and values, so each header stays on its
    // own line.
    for (const auto& h : req.headers) header_block += widen(h.name + ": " + h.value + "\r\n");
    bool with_body =
        !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    DWORD body_len = with_body ? static_cast<DWORD>(req.body.size()) : 0;
    BOOL sent = ::WinHttpSendRequest(
        request, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
        static_cast<DWORD>(header_block.size()),
        body_len ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA, body_len, body_len,
        0);
    // A failure before the head arrives counts as Send, unless the watch recorded a cancel or a
    // timeout.
    if (!sent || !::WinHttpReceiveResponse(request, nullptr)) {
      DWORD err = ::GetLastError();
      return head_failure<R>(*response, err);
    }
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    // The first query passes no buffer and only reports the size in bytes. One extra wide
    // character is allocated, and the size returned by the second call excludes it. A failed query
    // leaves no headers.
    DWORD raw_size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          nullptr, &raw_size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &raw_size, WINHTTP_NO_HEADER_INDEX))
      raw.resize(raw_size / sizeof(wchar_t));
    else
      raw.clear();
    DWORD url_size = 0;
    ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &url_size);
    std::wstring final_url(url_size / sizeof(wchar_t) + 1, L'\0');
    // The request URL is kept when WinHTTP cannot report the final one. Reading through c_str()
    // stops at the first NUL.
    std::string effective = req.url;
    if (url_size && ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, final_url.data(), &url_size))
      effective = narrow(std::wstring_view(final_url.c_str()));
    response->set_head(static_cast<int>(status), parse_raw_headers(narrow(raw)), effective);
    R out;
    out.value = std::move(response);
    return out;
  }

 private:
  template <class R>
  R head_failure(WinHttpResponse& response, DWORD err) {
    NetError e = response.failure_for(err, true);
    return R::failure(e.kind, e.description);
  }

  // The proxy for this request by our rules; an error text for a proxy WinHTTP cannot use.
  std::optional<std::string> apply_proxy(HINTERNET request, const HttpRequest& req) {
    std::string proxy, bypass;
    if (req.proxy == ProxyMode::Environment) {
      auto c = proxy_from_environment(req.url);
      proxy = c.proxy;
      bypass = c.no_proxy;
    } else if (req.proxy == ProxyMode::Explicit) {
      proxy = normalize_proxy_url(req.proxy_url);
    }
    if (proxy.empty()) return std::nullopt;
    // WinHTTP speaks to HTTP proxies only; it takes "host:port".
    if (proxy.rfind("http://", 0) != 0)
      return "proxy " + proxy + " is not supported on Windows (only http:// proxies)";
    std::string hostport = proxy.substr(7);
    if (auto slash = hostport.find('/'); slash != std::string::npos) hostport.resize(slash);
    if (auto at = hostport.rfind('@'); at != std::string::npos) hostport = hostport.substr(at + 1);
    // WinHTTP separates bypass entries with semicolons, so "a.com,b.com" becomes "a.com;b.com".
    std::replace(bypass.begin(), bypass.end(), ',', ';');
    std::wstring wproxy = widen(hostport), wbypass = widen(bypass);
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = wproxy.data();
    info.lpszProxyBypass = wbypass.empty() ? nullptr : wbypass.data();
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    return std::nullopt;
  }

  HINTERNET session_ = nullptr;
};

}  // namespace

}  // namespace kavrin::net

extern "C" __declspec(dllexport) void* kavrin_module_net() {
  // One client serves the process. It is created on the first call, where function-local static
  // initialisation is thread-safe, and is never deleted, so every call returns the same pointer.
  static auto* client = new kavrin::net::WinHttpClient();
  return static_cast<kavrin::net::HttpClient*>(client);
}
