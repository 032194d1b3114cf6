#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "http_test_client.h"
#include "net/http.h"
#include "net/proxy.h"
#include "net/url_text.h"
#include "support/fake_model_server.h"
#include "support/local_http_server.h"
#include "support/test_util.h"

namespace kavrin::net {
namespace {

using namespace std::chrono_literals;
using test::FakeModelServer;
using test::FakeReply;

TEST(HttpClient, PostsBodyAndHeadersAndStreamsTheAnswer) {
  FakeModelServer server;
  server.enqueue(
      FakeReply::sse("first\nsecond\n").split_at({3, 9}).pace(20ms).header("X-Reply", "yes"));
  HttpRequest req = get(server.base_url() + "/chat/completions");
  req.method = "POST";
  req.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  auto r = client().send(std::move(req));
  ASSERT_TRUE(r.ok()) << r.error.description;
  HttpResponse& resp = **r.value;
  EXPECT_EQ(resp.status(), 200);
  EXPECT_EQ(resp.header("x-reply").value_or(""), "yes");
  EXPECT_EQ(resp.header("content-type").value_or(""), "text/event-stream");
  std::string body, piece;
  int pieces = 0;
  while (resp.read(piece) == ReadStatus::Data) {
    body += piece;
    ++pieces;
  }
  EXPECT_EQ(body, "first\nsecond\n");
  EXPECT_GE(pieces, 2);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("expect"), "");
}

TEST(HttpClient, ReusesTheConnectionForTheNextRequest) {
  FakeModelServer server(/*keep_alive=*/true);
  server.set_default(FakeReply::text(200, "ok"));
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(client(), get(server.origin() + "/x"));
    ASSERT_TRUE(r.ok()) << r.error.description;
    EXPECT_EQ(r.value->body, "ok");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
  EXPECT_EQ(reqs[1].remote_port, reqs[2].remote_port);
}

TEST(HttpClient, FollowsRedirectsWhenAsked) {
  FakeModelServer server;
  server.enqueue(FakeReply::text(302, "moved").header("Location", "/final"));
  server.enqueue(FakeReply::text(200, "here"));
  auto r = fetch(client(), get(server.origin() + "/start"));
  ASSERT_TRUE(r.ok()) << r.error.description;
  EXPECT_EQ(r.value->status, 200);
  EXPECT_EQ(r.value->body, "here");
  EXPECT_EQ(r.value->effective_url, server.origin() + "/final");

  server.enqueue(FakeReply::text(302, "moved").header("Location", "/final"));
  HttpRequest no = get(server.origin() + "/start");
  no.follow_redirects = false;
  auto r2 = fetch(client(), std::move(no));
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2.value->status, 302);
  EXPECT_EQ(r2.value->body, "moved");
}

TEST(HttpClient, ErrorStatusesAreResponsesNotFailures) {
  FakeModelServer server;
  server.enqueue(FakeReply::text(503, "busy").header("Retry-After", "7"));
  auto r = fetch(client(), get(server.origin() + "/"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->status, 503);
  EXPECT_EQ(find_header(r.value->headers, "retry-after").value_or(""), "7");
}

TEST(HttpClient, FailuresAreClassified) {
  struct Case {
    const char* name;
    std::function<HttpRequest(FakeModelServer&)> setup;
    NetErrorKind kind;
  };
  std::vector<Case> cases = {
      {"refused",
       [](FakeModelServer&) {
         return get("http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/");
       },
       NetErrorKind::Connect},
      {"bad url", [](FakeModelServer&) { return get("not a url"); }, NetErrorKind::InvalidRequest},
      {"file scheme", [](FakeModelServer&) { return get("file:///etc/passwd"); },
       NetErrorKind::InvalidRequest},
      {"reset before any answer",
       [](FakeModelServer& s) {
         s.enqueue(FakeReply::sse("").then_reset());
         return get(s.origin() + "/");
       },
       NetErrorKind::Receive},
      {"stall before headers",
       [](FakeModelServer& s) {
         s.enqueue(FakeReply::sse("x").delay_headers(5s));
         HttpRequest r = get(s.origin() + "/");
         r.idle_timeout = 300ms;
         return r;
       },
       NetErrorKind::Timeout},
      {"total limit",
       [](FakeModelServer& s) {
         s.enqueue(FakeReply::sse("x").delay_headers(5s));
         HttpRequest r = get(s.origin() + "/");
         r.total_timeout = 300ms;
         return r;
       },
       NetErrorKind::Timeout},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    auto r = fetch(client(), c.setup(server));
    ASSERT_FALSE(r.ok()) << c.name;
    if (std::string(c.name) == "reset before any answer") {
      // Headers and an empty chunked body may or may not have gone out before the reset.
      EXPECT_TRUE(r.error.kind == NetErrorKind::Receive || r.error.kind == NetErrorKind::Send)
          << c.name;
    } else {
      EXPECT_EQ(r.error.kind, c.kind) << c.name << ": " << r.error.description;
    }
    EXPECT_FALSE(r.error.description.empty()) << c.name;
  }
}

TEST(HttpClient, ResetMidBodyIsAReceiveError) {
  FakeModelServer server;
  server.enqueue(FakeReply::sse("data: 1\n\n").then_sleep(50ms).then_reset());
  auto r = client().send(get(server.origin() + "/"));
  ASSERT_TRUE(r.ok());
  std::string body;
  auto end = read_to_end(**r.value, body);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error.kind, NetErrorKind::Receive);
  EXPECT_EQ(body, "data: 1\n\n");
}

TEST(HttpClient, IdleBodyEndsWithTimeout) {
  FakeModelServer server;
  server.enqueue(FakeReply::sse("a").then_stall());
  HttpRequest req = get(server.origin() + "/");
  req.idle_timeout = 300ms;
  auto r = client().send(std::move(req));
  ASSERT_TRUE(r.ok());
  std::string body;
  auto t0 = std::chrono::steady_clock::now();
  auto end = read_to_end(**r.value, body);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error.kind, NetErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(HttpClient, CancelStopsAStalledTransferAtOnce) {
  FakeModelServer server;
  server.enqueue(FakeReply::sse("a").then_stall());
  HttpRequest req = get(server.origin() + "/");
  CancelToken token = req.cancel;
  auto r = client().send(std::move(req));
  ASSERT_TRUE(r.ok());
  std::string piece;
  ASSERT_EQ((*r.value)->read(piece), ReadStatus::Data);
  std::chrono::steady_clock::time_point cancelled_at;
  // The cancel comes while the next read waits on the stalled peer.
  long reader = test::current_thread_id();
  auto canceller = test::act_when([reader] { return test::thread_waiting(reader); },
                                  [&] {
                                    cancelled_at = std::chrono::steady_clock::now();
                                    token.cancel();
                                  },
                                  "the read to wait on the peer");
  EXPECT_EQ((*r.value)->read(piece), ReadStatus::Failed);
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_EQ((*r.value)->error().kind, NetErrorKind::Cancelled);
  // The request has no idle limit: without the cancel the read would wait for ever. How soon it
  // ends is a benchmark's figure, not this test's.
  EXPECT_LT(took, 10s);
}

TEST(HttpClient, CancelledBeforeSendingSendsNothing) {
  FakeModelServer server;
  HttpRequest req = get(server.origin() + "/");
  req.cancel.cancel();
  auto r = client().send(std::move(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.kind, NetErrorKind::Cancelled);
}

TEST(HttpClient, RefusesControlBytesInHeadersWithoutEchoingThem) {
  FakeModelServer server;
  for (std::string bad :
       {std::string("sk-1\r\nX-Evil: 1"), std::string("a\x7f"), std::string("a\0b", 3)}) {
    HttpRequest req = get(server.origin() + "/");
    req.headers = {{"Authorization", "Bearer " + bad}};
    auto r = client().send(std::move(req));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, NetErrorKind::InvalidRequest);
    EXPECT_EQ(r.error.description.find("sk-1"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(is_valid_header_value("Bearer a\tb"));
}

TEST(Proxy, ChosenFromTheEnvironmentByScheme) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string proxy;
    std::string no_proxy;
  };
  std::vector<Case> cases = {
      {{}, "http://a/", "", ""},
      {{{"http_proxy", "127.0.0.1:3128"}}, "http://a/", "http://127.0.0.1:3128", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "localhost"}},
       "http://a/",
       "http://p:1",
       "localhost"},
      {{{"http_proxy", "http://p:1"}}, "https://a/", "", ""},
      {{{"HTTPS_PROXY", "https://s:2"}, {"http_proxy", "http://p:1"}},
       "https://a/",
       "https://s:2",
       ""},
      {{{"https_proxy", "  "}, {"ALL_PROXY", "socks5://x:3"}}, "HTTPS://a/", "socks5://x:3", ""},
  };
  for (const auto& c : cases) {
    auto choice =
        proxy_from_environment(c.url, [&](std::string_view n) -> std::optional<std::string> {
          auto it = c.env.find(std::string(n));
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(choice.proxy, c.proxy) << c.url;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.url;
  }
}

TEST(Proxy, WebToolsTakeTheFirstVariableThatIsSet) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"http_proxy", "127.0.0.1:3128"}}, "http://127.0.0.1:3128"},
      {{{"HTTPS_PROXY", " http://a:1 "}, {"HTTP_PROXY", "http://b:2"}}, "http://a:1"},
      {{{"https_proxy", "socks5h://s:3"}, {"HTTP_PROXY", "http://b:2"}}, "socks5h://s:3"},
      // Empty and set: it still decides.
      {{{"HTTPS_PROXY", ""}, {"http_proxy", "http://b:2"}}, std::nullopt},
      {{{"https_proxy", "  "}, {"HTTP_PROXY", "http://b:2"}}, std::nullopt},
      // Not valid UTF-8: as if unset.
      {{{"HTTPS_PROXY", "http://\xff:1"}, {"HTTP_PROXY", "http://b:2"}}, "http://b:2"},
      // A value the client cannot use means no proxy.
      {{{"HTTPS_PROXY", "ftp://p:1"}, {"HTTP_PROXY", "http://b:2"}}, std::nullopt},
      {{{"HTTPS_PROXY", "http://:8080"}}, std::nullopt},
      {{{"HTTPS_PROXY", "http://p q:1"}}, std::nullopt},
      {{{"HTTPS_PROXY", "http://u:pw@[::1]:8"}}, "http://u:pw@[::1]:8"},
      {{{"no_proxy", "*"}, {"HTTP_PROXY", "http://b:2"}}, "http://b:2"},
  };
  for (const auto& c : cases) {
    auto proxy = first_variable_proxy([&](std::string_view n) -> std::optional<std::string> {
      auto it = c.env.find(std::string(n));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(proxy, c.proxy) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

TEST(HttpClient, HeaderNamesMustBeTokens) {
  for (const char* good : {"X-Api_Key!", "Accept", "a#$%&'*+-.^`|~9"})
    EXPECT_TRUE(is_valid_header_name(good)) << good;
  for (const char* bad : {"", "a b", "a:b", "a\tb", "a;b", "a(b)", "\xc3\xa9", "a\x7f"})
    EXPECT_FALSE(is_valid_header_name(bad)) << bad;
}

TEST(HttpClient, CappedBodyKeepsTheHeadAndCountsOrStops) {
  FakeModelServer server;
  std::string body(100'000, 'b');
  server.set_default(FakeReply::text(200, body).split_every(4096));
  for (PastCap past : {PastCap::Count, PastCap::Stop}) {
    auto r = client().send(get(server.origin() + "/"));
    ASSERT_TRUE(r.ok()) << r.error.description;
    auto capped = read_capped(**r.value, 10'000, past);
    ASSERT_TRUE(capped.ok()) << capped.error.description;
    EXPECT_EQ(capped.value->head, body.substr(0, 10'000));
    if (past == PastCap::Count) {
      EXPECT_EQ(capped.value->total, 100'000u);
      EXPECT_FALSE(capped.value->cut);
    } else {
      EXPECT_TRUE(capped.value->cut);
    }
  }
}

}  // namespace
}  // namespace kavrin::net

TEST(UrlForLog, CredentialsAndQueriesAreHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1/chat/completions",
       "https://api.example.com/v1/chat/completions"},
      {"https://user:sk-123@api.example.com/v1", "https://***@api.example.com/v1"},
      {"http://u@h:8080", "http://***@h:8080"},
      {"https://h/v1/x?key=sk-123&a=b#frag", "https://h/v1/x?***#frag"},
      {"https://h?key=1", "https://h?***"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(kavrin::net::url_for_log(in), want) << in;
}
