// The general HTTP client interface: any method, request headers, a body streamed out of the
// response as it arrives, status and headers, redirects, proxies, cancel, time limits.
// The libcurl implementation lives in the module libkavrin-net.so, loaded on first use by
// http_client(); this library itself links no libcurl.
//
//   auto client = net::http_client();            // Result<HttpClient*>
//   net::HttpRequest req{.method = "POST", .url = url, .headers = {{"Content-Type",
//   "application/json"}},
//                        .body = text};
//   auto r = (*client)->send(std::move(req));    // returns once the response headers are in
//   if (!r.ok()) ... r.error.kind / r.error.description
//   std::string piece;
//   while (r.value->read(piece) == net::ReadStatus::Data) consume(piece);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/cancel_token.h"

namespace kavrin::net {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

// Whether a header value may be sent: no byte below 0x20 other than tab, and no 0x7F.
bool is_valid_header_value(std::string_view value);
// Whether a header name is an HTTP field name: a non-empty token (letters, digits and
// !#$%&'*+-.^_`|~), so no colon, white space, control byte or delimiter.
bool is_valid_header_name(std::string_view name);

enum class ProxyMode {
  Environment,  // http_proxy / https_proxy / all_proxy and no_proxy, as usual
  None,         // never a proxy
  Explicit,     // HttpRequest::proxy_url for every request, whatever the scheme
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when non-empty, or always for POST/PUT/PATCH
  bool follow_redirects = true;
  // Redirects of an https request may only lead to https.
  bool https_redirects_only = false;
  long max_redirects = 10;
  std::chrono::milliseconds connect_timeout{15000};
  // Whole transfer, from connecting until the body has been read. None: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // No byte received for this long, before the headers or within the body. None: no limit.
  std::optional<std::chrono::milliseconds> idle_timeout;
  ProxyMode proxy = ProxyMode::Environment;
  std::string proxy_url;  // for ProxyMode::Explicit; a value without scheme is http://
  // Offer gzip and deflate and decode the body; a body in any other coding fails with kind
  // Decode before any of it is read. False: no coding offered, the body as it came.
  bool decompress = true;
  CancelToken cancel;
};

enum class NetErrorKind {
  InvalidRequest,  // bad URL, bad header value, unsupported scheme: nothing was sent
  Connect,         // name resolution, refused, TLS handshake, proxy connect
  Timeout,         // connect, total or idle limit
  Send,            // the connection failed before a response arrived
  Receive,         // the connection failed while the body was read
  Redirect,        // too many redirects
  Decode,          // content encoding
  Cancelled,
  Other,
};

struct NetError {
  NetErrorKind kind = NetErrorKind::Other;
  std::string description;  // the library's words, e.g. "Failed to connect to ... refused"
  bool is_timeout() const { return kind == NetErrorKind::Timeout; }
  bool is_connect() const { return kind == NetErrorKind::Connect; }
};

// A value or a NetError.
template <class T>
struct NetResult {
  std::optional<T> value;
  NetError error;
  bool ok() const { return value.has_value(); }
  static NetResult failure(NetErrorKind kind, std::string description) {
    NetResult r;
    r.error = NetError{kind, std::move(description)};
    return r;
  }
};

enum class ReadStatus { Data, End, Failed };

// A response whose headers have arrived; the body is read piece by piece.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  virtual const HttpHeaders& headers() const = 0;
  // The URL after redirects.
  virtual const std::string& effective_url() const = 0;
  // Replaces `out` with the next non-empty piece (Data), or reports the clean end of the body
  // (End) or a failure (Failed, see error()). Blocks until one of them.
  virtual ReadStatus read(std::string& out) = 0;
  virtual const NetError& error() const = 0;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers(), name);
  }
};

// Reads the rest of the body into `body`. More than `limit` bytes fails with kind Other
// ("response body exceeds N bytes").
NetResult<bool> read_to_end(HttpResponse& response, std::string& body, size_t limit = SIZE_MAX);

// A body of which only the first bytes are kept.
struct CappedBody {
  std::string head;    // at most the cap
  uint64_t total = 0;  // bytes received
  bool cut = false;    // reading stopped at the cap (PastCap::Stop)
};
enum class PastCap {
  Count,  // read to the end, counting the bytes past the cap without keeping them
  Stop,   // stop reading once the cap is reached
};
// Reads the rest of the body keeping at most `cap` bytes, so a huge body costs no memory.
NetResult<CappedBody> read_capped(HttpResponse& response, size_t cap, PastCap past);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and returns once the final response's headers are in (redirects
  // followed when asked). Safe to call from many threads; connections are reused.
  virtual NetResult<std::unique_ptr<HttpResponse>> send(HttpRequest request) = 0;
};

// The process-wide client; loads libkavrin-net.so on first call. An error names the module.
base::Result<HttpClient*> http_client();

// A whole response, body read.
struct FetchedResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::string effective_url;
};
// send() then read_to_end() with the body limit.
NetResult<FetchedResponse> fetch(HttpClient& client, HttpRequest request,
                                 size_t body_limit = SIZE_MAX);

}  // namespace kavrin::net
