/*
 * Posts a JSON body to the model service and turns each failure into a user text.
 * post_json_with_retry makes up to three attempts. It retries network timeouts, connect and send
 * failures, 429 and 5xx statuses, and waits between attempts through wait, which a test sleeper
 * can replace. Any other failure ends the call at once. final_failure is the single exit for
 * reported failures: it sends the text as an Error event when a sender is given, and also returns
 * it. A cancel returns REQUEST_CANCELLED_TEXT without an event.
 */
#include "llm/http_retry.h"

#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kavrin::llm {

using E = LlmStreamEvent;
using namespace std::chrono_literals;

namespace {

// Error bodies are read for their first words only; a huge one is cut.
constexpr size_t kErrorBodyLimit = 1 << 20;

}  // namespace

std::string http_error_message(uint16_t status, std::string_view body) {
  // The excerpt is appended straight after the template with no separator. An empty or
  // whitespace-only body adds nothing.
  std::string excerpt(base::take_chars(base::trim(body), 60));
  std::string code = std::to_string(status);
  // The template is picked from the status: 401/403, 404, 429, 400, any 5xx, and one fallback for
  // every other status.
  if (status == 401 || status == 403)
    return "模型密钥无效或已过期（" + code + "）。请在设置 → 模型中检查密钥是否正确。" + excerpt;
  if (status == 404)
    return "模型不存在或服务不支持该模型名（" + code + "）。请在设置 → 模型中更新模型名称。" +
           excerpt;
  if (status == 429)
    return "模型服务限流（" + code + "，请求过多），已自动重试仍失败。请稍等片刻再试。" + excerpt;
  if (status == 400) return "模型服务拒绝了请求（" + code + "）。" + excerpt;
  if (status >= 500 && status <= 599)
    return "模型服务暂时不可用（" + code + "），已自动重试仍失败。请稍后再试。" + excerpt;
  return "模型服务返回异常（" + code + "）。" + excerpt;
}

std::string stream_stalled_message(std::chrono::milliseconds idle_limit) {
  // Seconds are rounded up: 300000 ms gives 300, and 1500 ms gives 2.
  return "模型服务的回复中途停滞：已有 " + std::to_string((idle_limit.count() + 999) / 1000) +
         " 秒没有收到新的内容，回复不完整。请稍后重试。";
}

std::string network_error_message(const net::NetError& e) {
  switch (e.kind) {
    case net::NetErrorKind::Timeout:
      return "连接模型服务超时，请检查网络或服务地址。";
    case net::NetErrorKind::Connect:
      return "无法连接模型服务，请检查网络或服务地址。";
    case net::NetErrorKind::Send:
      return "发送请求失败：" + e.description;
    default:
      return "请求异常：" + e.description;
  }
}

std::optional<uint64_t> parse_retry_after(std::string_view value) {
  // Any byte outside printable ASCII, other than tab, rejects the whole header before it is
  // parsed.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  // For example, " +30 " gives 30. A date form gives nothing, so the default wait applies.
  return base::parse_u64(base::trim(value), base::PlusSign::Allowed);
}

namespace {

// Only these transport kinds are retried. Any other kind, apart from cancel, ends the call on the
// first attempt.
bool retryable(const net::NetError& e) {
  return e.kind == net::NetErrorKind::Timeout || e.kind == net::NetErrorKind::Connect ||
         e.kind == net::NetErrorKind::Send;
}

base::Error final_failure(const PostOptions& o, std::string text) {
  if (o.events) o.events->send(LlmStreamEvent{E::Error{text}});
  return base::Error(std::move(text));
}

// False when cancelled during the wait.
bool wait(const LlmTiming& t, const net::CancelToken& cancel, std::chrono::milliseconds ms) {
  // With a sleeper nothing actually sleeps, and the cancel token is checked once afterwards.
  if (t.sleeper) {
    t.sleeper(ms);
    return !cancel.cancelled();
  }
  // A wait of zero or less returns at once, reporting only whether a cancel has already happened.
  if (ms.count() <= 0) return !cancel.cancelled();
  return cancel.sleep_for(ms);
}

}  // namespace

base::Result<std::unique_ptr<net::HttpResponse>> post_json_with_retry(const std::string& url,
                                                                      const std::string& api_key,
                                                                      const std::string& body,
                                                                      const PostOptions& o) {
  // A failure to build the client is reported at once and is not retried.
  auto client = net::http_client();
  if (!client.ok())
    return final_failure(o, "请求异常：http client build: " + client.error().message());
  const LlmTiming& t = o.timing;
  std::string last_failure;
  // Attempts are numbered 0 to 2, and the waits below grow with that number.
  for (uint32_t attempt = 0; attempt < 3; ++attempt) {
    // Nobody listens any more: no point in another attempt.
    if (attempt > 0 && o.events && o.events->is_closed())
      return base::Error("stream receiver closed");
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    // The request is rebuilt each time because send takes it by move.
    req.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    req.body = body;
    req.connect_timeout = t.connect_timeout;
    req.total_timeout = o.timeout;
    req.idle_timeout = o.idle_timeout;
    req.cancel = o.cancel;
    auto sent = (*client)->send(std::move(req));
    if (!sent.ok()) {
      // The token is checked too, so a failure that coincides with a cancel is reported as the
      // cancel and not as a network error.
      if (sent.error.kind == net::NetErrorKind::Cancelled || o.cancel.cancelled())
        return base::Error(std::string(REQUEST_CANCELLED_TEXT));
      if (!retryable(sent.error)) return final_failure(o, "请求异常：" + sent.error.description);
      last_failure = network_error_message(sent.error);
      // After the third attempt there is no wait. The loop breaks and last_failure is reported
      // below.
      if (attempt == 2) break;
      KLOG_WARN("kavrin::llm", "retrying after network error", {"attempt", attempt});
      // With the default 1000 ms unit, this waits 1000 ms after attempt 0 and 2000 ms after
      // attempt 1.
      if (!wait(t, o.cancel, t.retry_unit * (attempt + 1)))
        return base::Error(std::string(REQUEST_CANCELLED_TEXT));
      continue;
    }
    std::unique_ptr<net::HttpResponse> resp = std::move(*sent.value);
    int status = resp->status();
    // A 2xx response is returned with its body still unread, for the caller to stream or read.
    if (status >= 200 && status <= 299) return resp;

    std::optional<uint64_t> retry_after;
    // The header is taken before the body is read and the response is released.
    if (auto h = resp->header("retry-after")) retry_after = parse_retry_after(*h);
    std::string raw;
    auto read = net::read_to_end(*resp, raw, kErrorBodyLimit);
    if (!read.ok() && read.error.kind == net::NetErrorKind::Cancelled)
      return base::Error(std::string(REQUEST_CANCELLED_TEXT));
    // On any other read failure the body is dropped, so the text carries no excerpt.
    if (!read.ok()) raw.clear();
    std::string text = http_error_message(static_cast<uint16_t>(status), base::lossy_utf8(raw));
    // The response is released before any wait, so it is not held during the sleep.
    resp.reset();

    if (status == 429 || (status >= 500 && status <= 599)) {
      last_failure = text;
      if (attempt == 2) break;
      std::chrono::milliseconds wait_ms = t.retry_unit * (attempt + 1);
      if (retry_after) {
        // The comparison is done in whole seconds before multiplying, so a huge Retry-After cannot
        // overflow. With a 60000 ms cap, 120 gives 60000 ms and 5 gives 5000 ms.
        uint64_t cap_s = static_cast<uint64_t>(t.retry_after_cap.count()) / 1000;
        wait_ms = *retry_after >= cap_s ? t.retry_after_cap
                                        : std::chrono::milliseconds(*retry_after * 1000);
      }
      KLOG_WARN("kavrin::llm", "retrying", {"attempt", attempt}, {"wait_ms", wait_ms.count()});
      if (!wait(t, o.cancel, wait_ms)) return base::Error(std::string(REQUEST_CANCELLED_TEXT));
      continue;
    }
    // Statuses such as 400, 401 and 404 end the call on the first attempt.
    return final_failure(o, text);
  }
  // This is reached only by a break after the third failed attempt.
  return final_failure(o, last_failure);
}

}  // namespace kavrin::llm
