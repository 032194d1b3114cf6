/*
 * Helpers over the HTTP interface: header lookup and header checks, two loops that drain
 * HttpResponse::read into a whole body or a capped one, the process-wide client from the net
 * module, and fetch, which sends a request and reads its body in one call.
 */
#include "net/http.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"
#include "net/cancel_token.h"
#include "net/module_api.h"
#include "net/proxy.h"
#include "platform/module_loader.h"

namespace kavrin::net {

// The first match wins. The returned view points into `headers` and stays valid only while they
// do.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (base::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Bytes from 0x80 up pass, so UTF-8 text is accepted. "a\r\nb" fails at the carriage return.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // "X-Id" passes, "X Id" fails at the space, and "Host:" fails at the colon.
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

NetResult<bool> read_to_end(HttpResponse& response, std::string& body, size_t limit) {
  std::string piece;
  while (true) {
    switch (response.read(piece)) {
      case ReadStatus::Data:
        // piece.size() is tested first so that limit - piece.size() cannot wrap. With limit 10, 8
        // bytes held and a 3-byte piece, 8 > 7 fails, and the 8 bytes already appended stay in
        // `body`.
        if (piece.size() > limit || body.size() > limit - piece.size()) {
          return NetResult<bool>::failure(
              NetErrorKind::Other, "response body exceeds " + std::to_string(limit) + " bytes");
        }
        body.append(piece);
        break;
      case ReadStatus::End: {
        NetResult<bool> r;
        r.value = true;
        return r;
      }
      case ReadStatus::Failed: {
        NetResult<bool> r;
        r.error = response.error();
        return r;
      }
    }
  }
}

NetResult<CappedBody> read_capped(HttpResponse& response, size_t cap, PastCap past) {
  NetResult<CappedBody> out;
  CappedBody body;
  std::string piece;
  while (true) {
    switch (response.read(piece)) {
      case ReadStatus::Data: {
        body.total += piece.size();
        // head never grows past cap, so room cannot wrap. With cap 5 and pieces "abc" and "defg",
        // total is 7 and head is "abcde". Stop returns after the second piece, while Count keeps
        // reading.
        size_t room = cap - body.head.size();
        body.head.append(piece, 0, std::min(room, piece.size()));
        // cut is set as soon as the cap is reached, even if the body ends there. A cap of 0 stops
        // at the first piece.
        if (past == PastCap::Stop && body.head.size() >= cap) {
          body.cut = true;
          out.value = std::move(body);
          return out;
        }
        break;
      }
      case ReadStatus::End:
        out.value = std::move(body);
        return out;
      case ReadStatus::Failed:
        // No value is set here, so the head kept so far is dropped.
        out.error = response.error();
        return out;
    }
  }
}

namespace {

// What the net module calls back into. Naming them here links them into every program that can
// load the module (a static library's unused parts are left out), where the program exports them.
struct NetModuleImports {
  ProxyChoice (*proxy)(std::string_view) = &proxy_from_environment;
  std::string (*normalize)(std::string_view) = &normalize_proxy_url;
  std::string_view (*trim)(std::string_view) = &base::trim;
  bool (*header_name)(std::string_view) = &is_valid_header_name;
  bool (*header_value)(std::string_view) = &is_valid_header_value;
  bool (CancelToken::*cancelled)() const = &CancelToken::cancelled;
  CancelToken::Registration (CancelToken::*on_cancel)(std::function<void()>) const =
      &CancelToken::on_cancel;
};
// gnu::used stops this unreferenced constant from being discarded. That keeps the addresses it
// holds, and so the listed functions, linked.
[[gnu::used]] const NetModuleImports kNetModuleImports{};

}  // namespace

base::Result<HttpClient*> http_client() {
  return platform::module_once<HttpClient>("net", kNetInterfaceVersion);
}

NetResult<FetchedResponse> fetch(HttpClient& client, HttpRequest request, size_t body_limit) {
  NetResult<FetchedResponse> out;
  auto sent = client.send(std::move(request));
  if (!sent.ok()) {
    out.error = sent.error;
    return out;
  }
  HttpResponse& resp = **sent.value;
  FetchedResponse f;
  // Status, headers and URL are copied now, because the response is destroyed when `sent` goes out
  // of scope.
  f.status = resp.status();
  f.headers = resp.headers();
  f.effective_url = resp.effective_url();
  auto r = read_to_end(resp, f.body, body_limit);
  if (!r.ok()) {
    out.error = r.error;
    return out;
  }
  out.value = std::move(f);
  return out;
}

}  // namespace kavrin::net
