/*
 * Runs the web_fetch tool: it checks the url argument, gathers the model's extra headers, sends
 * one GET through the shared client and formats status, content type and body as text. The headers
 * are checked before anything is sent, so a bad header fails the call with no request made. A
 * default User-Agent comes first only when the model gave none, and the model's headers follow in
 * their order. The body is read under a cap that still counts the bytes past it, which feeds the
 * truncation note. HTML, found by content type or a leading '<', is turned into plain text.
 */
#include "tools/web_fetch.h"

#include "base/utf8.h"
#include "tools/html_text.h"
#include "tools/web_request.h"

namespace kavrin::tools {

namespace {

// The headers the model asked for, or why they cannot be sent.
base::Result<net::HttpHeaders> model_headers(const base::Json& args) {
  net::HttpHeaders headers;
  auto it = args.find("headers");
  // Absent or non-object headers mean no extra headers, not an error; non-string members are
  // skipped below.
  if (it == args.end() || !it->is_object()) return headers;
  for (const auto& [name, value] : it->items()) {  // ascending byte order of the names
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (!net::is_valid_header_name(name)) return base::Error("invalid header name `" + name + "`");
    // The value is not echoed: it may hold a key.
    if (!net::is_valid_header_value(text))
      return base::Error("the value of header `" + name + "` holds a control character");
    // The client frames the request itself; a second Host or length would split it.
    if (base::ascii_iequals(name, "host") || base::ascii_iequals(name, "content-length"))
      return base::Error("header `" + name + "` may not be set");
    headers.push_back({name, text});
  }
  return headers;
}

// A content type holding a control byte other than tab, or any non-ASCII byte, is shown as
// "unknown", so the echoed line never carries raw control bytes.
std::string shown_content_type(const net::HttpResponse& response) {
  auto value = response.header("content-type");
  if (!value) return "unknown";
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return "unknown";
  }
  return std::string(*value);
}

}  // namespace

base::Result<ToolResult> web_fetch_tool(const base::Json& args) {
  const base::Json* url_arg = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("url"); it != args.end() && it->is_string()) url_arg = &*it;
  }
  // A missing url is an error value, while an unsupported scheme below is only a failed tool
  // result.
  if (!url_arg) return base::Error("Missing 'url' argument");
  const std::string& url = url_arg->get_ref<const std::string&>();
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return tool_result_failure("Only http:// and https:// URLs are supported.");

  auto client = net::http_client();
  if (!client.ok()) return std::move(client).error();

  auto extra = model_headers(args);
  if (!extra.ok()) return tool_result_failure("Request failed: " + extra.error().message());
  net::HttpHeaders headers;
  if (!net::find_header(*extra, "user-agent"))
    headers.push_back({"User-Agent", kWebFetchUserAgent});
  headers.insert(headers.end(), extra->begin(), extra->end());

  auto sent = (*client)->send(web_get(url, std::move(headers)));
  if (!sent.ok()) return tool_result_failure("Request failed: " + sent.error.description);
  net::HttpResponse& response = **sent.value;
  std::string status = status_text(response.status());
  std::string content_type = shown_content_type(response);

  auto body = net::read_capped(response, kWebFetchBodyCap, net::PastCap::Count);
  if (!body.ok())
    return tool_result_failure("Failed to read response body: " + body.error.description);

  std::string text = base::lossy_utf8(body.value->head);
  // The leading-'<' test catches HTML sent with a wrong or missing type: a body "  <html>…"
  // labelled text/plain is still converted.
  bool html = content_type.find("text/html") != std::string::npos ||
              base::trim_start(text).starts_with("<");
  if (html) text = html_to_text(text);

  std::string output = "Status: " + status + "\nContent-Type: " + content_type + "\n\n" + text;
  if (body.value->total > kWebFetchBodyCap) {
    output += "\n\n[... truncated at " + std::to_string(kWebFetchBodyCap) + " bytes, total " +
              std::to_string(body.value->total) + " bytes]";
  }
  return tool_result_success(std::move(output));
}

}  // namespace kavrin::tools
