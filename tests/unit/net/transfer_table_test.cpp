// The client against a local server, one row per kind of transfer: what the server sends and
// what the client must make of it. The same table runs on Linux (libcurl) and under wine
// (WinHTTP).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "http_test_client.h"
#include "net/http.h"
#include "support/local_http_server.h"

namespace kavrin::net {
namespace {

using namespace std::chrono_literals;

// Holds the server's rest of a body back until the test lets it go.
struct HeldBack {
  std::promise<void> go;
  // Declared after go so that go is built first; the shared future lets the server's provider and
  // the test's check both wait on the one promise, and release() may be called only once.
  std::shared_future<void> released = go.get_future().share();
  void release() { go.set_value(); }
};

struct TransferRow {
  const char* name;
  // The handler the local server runs for every request of this row.
  std::function<void(const httplib::Request&, httplib::Response&)> serve;
  // Adjusts the request (its URL is the server's origin + "/doc").
  std::function<void(HttpRequest&, const test::LocalHttpServer&)> ask;
  // Takes the send result and the server, so a row can check both the response and the requests
  // the server recorded.
  std::function<void(NetResult<std::unique_ptr<HttpResponse>>&, const test::LocalHttpServer&)>
      check;
};

TEST(HttpTransfers, EachKindOfTransferAgainstALocalServer) {
  // Shared by the idle row's serve and check lambdas, so the check can free the server thread that
  // the provider blocks.
  auto idle_gate = std::make_shared<HeldBack>();
  // 200 000 bytes, far past the 1000-byte limits the rows read with.
  const std::string big(200'000, 'b');
  const TransferRow rows[] = {
      {"plain",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_header("X-Kind", "plain");
         res.set_content("hello", "text/plain");
       },
       nullptr,
       [](auto& r, const test::LocalHttpServer& server) {
         ASSERT_TRUE(r.ok()) << r.error.description;
         EXPECT_EQ((*r.value)->status(), 200);
         // The server sets "X-Kind" and the lookup asks for "x-kind", so header names must match
         // without regard to case.
         EXPECT_EQ((*r.value)->header("x-kind").value_or(""), "plain");
         std::string body;
         ASSERT_TRUE(read_to_end(**r.value, body).ok());
         EXPECT_EQ(body, "hello");
         EXPECT_EQ(server.requests().at(0).path, "/doc");
       }},
      {"bounded body",
       [big](const httplib::Request&, httplib::Response& res) {
         res.set_content(big, "application/octet-stream");
       },
       nullptr,
       [big](auto& r, const test::LocalHttpServer&) {
         ASSERT_TRUE(r.ok()) << r.error.description;
         // With PastCap::Count the read keeps only the first 1000 bytes but still counts all of
         // them: head is 1000 'b's and total is 200 000.
         auto capped = read_capped(**r.value, 1000, PastCap::Count);
         ASSERT_TRUE(capped.ok()) << capped.error.description;
         EXPECT_EQ(capped.value->head, big.substr(0, 1000));
         EXPECT_EQ(capped.value->total, big.size());
       }},
      {"body over the limit",
       [big](const httplib::Request&, httplib::Response& res) {
         res.set_content(big, "application/octet-stream");
       },
       nullptr,
       [](auto& r, const test::LocalHttpServer&) {
         ASSERT_TRUE(r.ok()) << r.error.description;
         std::string body;
         // The 1000-byte limit on a 200 000-byte body makes the read fail rather than truncate.
         auto end = read_to_end(**r.value, body, 1000);
         ASSERT_FALSE(end.ok());
         EXPECT_EQ(end.error.description, "response body exceeds 1000 bytes");
       }},
      // The head arrives; the body never does.
      {"idle body",
       [held = idle_gate](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider(
             "text/plain", [held, step = 0](size_t, httplib::DataSink& sink) mutable {
               // The first call sends one byte, so the status and headers reach the client. The
               // next call blocks for up to 30 s and then ends the stream without sending more, so
               // the client's 300 ms idle timeout must fire first.
               if (step++ == 0) return sink.write("a", 1);
               held->released.wait_for(30s);
               return false;
             });
       },
       [](HttpRequest& req, const test::LocalHttpServer&) { req.idle_timeout = 300ms; },
       [held = idle_gate](auto& r, const test::LocalHttpServer&) {
         ASSERT_TRUE(r.ok()) << r.error.description;
         std::string body;
         auto end = read_to_end(**r.value, body);
         // Released before the assertions, so that a failing ASSERT cannot leave the server thread
         // blocked for 30 s while the server shuts down.
         held->release();
         ASSERT_FALSE(end.ok());
         EXPECT_EQ(end.error.kind, NetErrorKind::Timeout) << end.error.description;
       }},
  };
  for (const TransferRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh server for each row, so requests().at(0) is this row's request.
    test::LocalHttpServer server(row.serve);
    HttpRequest req = get(server.origin() + "/doc");
    if (row.ask) row.ask(req, server);
    auto r = client().send(std::move(req));
    row.check(r, server);
  }
}

// An http:// proxy gets the whole URL (the port there is closed: only the proxy answers).
TEST(HttpTransfers, ExplicitProxyGetsTheWholeUrl) {
  test::LocalHttpServer proxy([](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the proxy", "text/plain");
  });
  HttpRequest req = get("http://127.0.0.1:9/doc?q=1");
  req.proxy = ProxyMode::Explicit;
  req.proxy_url = proxy.origin();
  auto r = client().send(std::move(req));
  ASSERT_TRUE(r.ok()) << r.error.description;
  std::string body;
  ASSERT_TRUE(read_to_end(**r.value, body).ok());
  EXPECT_EQ(body, "from the proxy");
  // The proxy receives the absolute URL, query included, as the request target instead of a bare
  // path.
  EXPECT_EQ(proxy.requests().at(0).path, "http://127.0.0.1:9/doc?q=1");
}

// A streamed body: the first event is read while the server still holds the second back.
TEST(HttpTransfers, ChunkedEventsArriveAsTheyCome) {
  auto held = std::make_shared<HeldBack>();
  test::LocalHttpServer server([held](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [held, step = 0](size_t, httplib::DataSink& sink) mutable {
          if (step++ == 0) return sink.write("data: 1\n\n", 9);
          // A stream the test never releases ends after 30 s instead of hanging the server.
          if (held->released.wait_for(30s) != std::future_status::ready) return false;
          // Nine bytes, the length of "data: 2\n\n", written as the final chunk before done().
          sink.write("data: 2\n\n", 9);
          sink.done();
          return true;
        });
  });
  auto r = client().send(get(server.origin() + "/doc"));
  ASSERT_TRUE(r.ok()) << r.error.description;
  std::string piece, first;
  while (first.size() < 9 && (*r.value)->read(piece) == ReadStatus::Data) first += piece;
  EXPECT_EQ(first, "data: 1\n\n");
  // Let go only after the first event was read, so the second event reaches the client strictly
  // later.
  held->release();
  std::string rest;
  ASSERT_TRUE(read_to_end(**r.value, rest).ok());
  EXPECT_EQ(rest, "data: 2\n\n");
}

}  // namespace
}  // namespace kavrin::net
