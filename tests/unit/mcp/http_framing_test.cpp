/*
 * Tests the MCP event-stream reader and the redirect rules of the HTTP transport. events_of feeds
 * chunks to an SseReader, calls finish(), and records each dispatched event as name|data, or as
 * bare data when the event has no name.
 */
#include <gtest/gtest.h>

#include "mcp/http_transport.h"
#include "mcp/sse_reader.h"

namespace kavrin::mcp {
namespace {

std::vector<std::string> events_of(const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  SseReader r(
      [&](SseEvent&& ev) { out.push_back((ev.event.empty() ? "" : ev.event + "|") + ev.data); });
  for (const auto& c : chunks) r.feed(c);
  r.finish();
  return out;
}

TEST(McpSse, Framing) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  };
  // Lines may end in LF, CR or CRLF, even across chunks, and data lines join with a newline.
  // Comments and events without data dispatch nothing, and a bare data field gives an empty event.
  // A final event with no blank line is dropped at finish.
  const Case cases[] = {
      {{"event: message\ndata: {\"a\":1}\n\n"}, {"message|{\"a\":1}"}},
      {{"da", "ta: x\r", "\n\r\n"}, {"x"}},
      {{"data: a\ndata: b\n\n"}, {"a\nb"}},
      {{": keep-alive\n\ndata:x\rdata:y\r\r"}, {"x\ny"}},
      {{"id: 7\n\n", "data: tail-without-blank-line\n"}, {}},
      {{"data\n\n"}, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(events_of(c.chunks), c.events);
}

TEST(McpSse, KeepsWhereAStreamCanResume) {
  using namespace std::literals;
  struct Case {
    std::string_view text;
    const char* last_id;
    std::optional<long> retry_ms;
  };
  // An id counts once its event ends, even without data; retry accepts only a plain non-negative
  // number, and an id holding a NUL byte is ignored.
  const Case cases[] = {
      {"id: event-1\nretry: 500\ndata: \n\n", "event-1", 500},
      {"id: a\ndata: x\n\nid: b\n\n", "b", std::nullopt},  // an event without data still counts
      {"id: a\n\nid: b\ndata: cut", "a", std::nullopt},    // an event that never ended does not
      {"retry: 5s\nretry: -1\nid: x\0y\n\n"sv, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SseReader r([](SseEvent&&) {});
    r.feed(c.text);
    r.finish();
    EXPECT_EQ(r.last_event_id(), c.last_id) << c.text;
    EXPECT_EQ(r.retry(),
              c.retry_ms ? std::optional(std::chrono::milliseconds(*c.retry_ms)) : std::nullopt)
        << c.text;
  }
}

// Origins are lowercased and drop the default port, user info and path; other schemes or no scheme
// give empty. A redirect is kept only for an absolute path or a same-origin URL.
TEST(McpRedirect, StaysWithinTheOrigin) {
  EXPECT_EQ(url_origin("HTTP://Example.com:80/mcp"), "http://example.com");
  EXPECT_EQ(url_origin("https://u:p@h:8443/x?q"), "https://h:8443");
  EXPECT_EQ(url_origin("ftp://h/"), "");
  EXPECT_EQ(url_origin("h/mcp"), "");

  struct Case {
    const char* base;
    const char* location;
    const char* next;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/mcp", "/mcp/", "http://127.0.0.1:9/mcp/"},
      {"http://127.0.0.1:9", "/mcp/", "http://127.0.0.1:9/mcp/"},
      {"http://h/mcp?x=1", "http://h:80/other", "http://h:80/other"},
      {"http://h/mcp", "https://h/mcp", ""},
      {"http://h/mcp", "http://evil/mcp", ""},
      {"http://h/mcp", "//evil/mcp", ""},
      {"http://h/mcp", "mcp/", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_origin_redirect(c.base, c.location), c.next) << c.base << " " << c.location;
}

}  // namespace
}  // namespace kavrin::mcp
