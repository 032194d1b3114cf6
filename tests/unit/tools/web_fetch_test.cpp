/*
 * Tests for web_fetch_tool and its helpers html_to_text and status_text. The WebFetch fixture
 * clears the proxy variables and wraps the tool so that a hard error fails the test and yields an
 * empty result. Each fetch test starts a local HTTP server with a crafted answer. The output is a
 * Status line, a Content-Type line, a blank line and the body, which is capped at 500000 bytes
 * with a note giving the total. Further tests check URL schemes, header checks made before
 * anything is sent, exact header bytes on the wire via RawHead, and redirects.
 */
#include "tools/web_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/local_http_server.h"
#include "support/test_util.h"
#include "tools/html_text.h"
#include "tools/web_request.h"

namespace kavrin::tools {
namespace {

using base::Json;

// The proxy variables of the machine stay out of these requests to 127.0.0.1.
class WebFetch : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT lets a case loop go on. On error the test gets a default ToolResult.
  ToolResult fetch(const Json& args) {
    auto r = web_fetch_tool(args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
    return r.ok() ? *r : ToolResult{};
  }

  // Each guard sets one proxy variable, in upper or lower case, to no value for the length of the
  // test.
  test::EnvGuard p1_{"HTTPS_PROXY", std::nullopt}, p2_{"https_proxy", std::nullopt},
      p3_{"HTTP_PROXY", std::nullopt}, p4_{"http_proxy", std::nullopt};
};

TEST(HtmlToText, Table) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Scripts are dropped with their content, and a page of only whitespace and markup gives an
  // empty string. Named and decimal entities are decoded but hex ones are not, and &nbsp; becomes
  // a space. Tag names match in any case, a bare "<" is text, and runs of whitespace collapse.
  const Case cases[] = {
      {"<p>a &lt;b&gt;</p><script>var x = '<p>';</script><p>c</p>", "a <b>\nc"},
      {"<html>\n  <body> <br/> </body>\r\n</html>", ""},
      {"&amp;lt; &#39; &#x27; &quot;x&quot;&nbsp;y", "< ' &#x27; \"x\" y"},
      {"<SCRIPT type=x>1</Script>a<style>p{}</STYLE>b<\xC5\xBF"
       "cript>2</script>c",
       "a b c"},
      // No closing tag: the script is not an element to drop, only its tag goes.
      {"x<script>y", "x\ny"},
      {"a < b and c", "a < b and c"},
      {"line one \r\n\r\n\t line two", "line one\nline two"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(StatusText, KnownAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  // An unknown code keeps its number with a placeholder phrase.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(WebFetch, AnswersByContentType) {
  struct Case {
    std::string content_type;
    int status;
    std::string body;
    std::string expected;
  };
  // An uppercase TEXT/HTML body is kept raw, while a text/plain body that starts with markup after
  // whitespace comes out as text. A body that is only markup leaves nothing after the blank line.
  const Case cases[] = {
      {"text/plain", 404, "nope", "Status: 404 Not Found\nContent-Type: text/plain\n\nnope"},
      {"application/json", 200, "{\"a\": \"<b>\"}",
       "Status: 200 OK\nContent-Type: application/json\n\n{\"a\": \"<b>\"}"},
      {"TEXT/HTML", 200, "a<br>b", "Status: 200 OK\nContent-Type: TEXT/HTML\n\na<br>b"},
      {"text/plain", 500, "  \n<p>x</p>",
       "Status: 500 Internal Server Error\nContent-Type: "
       "text/plain\n\nx"},
      {"text/html; charset=utf-8", 200, "<p>a &lt;b&gt;</p><script>s</script><p>c</p>",
       "Status: 200 OK\nContent-Type: text/html; charset=utf-8\n\na <b>\nc"},
      {"text/html", 200, "<div> </div>", "Status: 200 OK\nContent-Type: text/html\n\n"},
  };
  for (const auto& c : cases) {
    // A new server is started for each case so that each gets its own status and body.
    test::LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type.c_str());
    });
    ToolResult r = fetch({{"url", server.origin() + "/page"}});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST_F(WebFetch, RefusedAddressesSendNothing) {
  // An uppercase scheme, an empty string and a leading space are all refused as a soft failure.
  for (const char* url : {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "", " http://x"}) {
    EXPECT_EQ(fetch({{"url", url}}),
              tool_result_failure("Only http:// and https:// URLs are supported."))
        << url;
  }
  // A non-string url counts as missing and is a hard error.
  auto missing = web_fetch_tool({{"url", 5}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing 'url' argument");
}

TEST_F(WebFetch, BodyCapCountsTheRest) {
  // Exactly 500000 bytes gets no note. One byte more adds the truncation note with the true total
  // of 500001.
  for (size_t size : {size_t{500'000}, size_t{500'001}}) {
    test::LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(size, 'x'), "text/plain");
    });
    ToolResult r = fetch({{"url", server.origin()}});
    std::string head = "Status: 200 OK\nContent-Type: text/plain\n\n" + std::string(500'000, 'x');
    EXPECT_EQ(r.output, size == 500'000 ? head
                                        : head +
                                              "\n\n[... truncated at 500000 bytes, total "
                                              "500001 bytes]");
  }
}

TEST_F(WebFetch, HugeBodyIsCountedNotKept) {
  // 200 * 1024 * 1024 = 209715200 bytes, the total the note must report. The provider ignores the
  // offset and writes up to one 64 KiB block per call.
  constexpr size_t kTotal = 200u * 1024 * 1024;
  const std::string block(1 << 16, 'y');
  test::LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "text/plain",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t n = std::min(length, block.size());
                               return sink.write(block.data(), n);
                             });
  });
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  ToolResult r = fetch({{"url", server.origin()}});
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(r.output.ends_with("\n\n[... truncated at 500000 bytes, total 209715200 bytes]"))
      << r.output.substr(0, 200);
  // ru_maxrss is in KiB: the peak grew by far less than the body.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST_F(WebFetch, ModelHeaders) {
  test::LocalHttpServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The Accept value replaces the default, and User-Agent keeps the tool's own. The numeric
  // X-Count value is not sent as its text.
  ToolResult r = fetch({{"url", server.origin()},
                        {"headers", {{"Accept", "text/x"}, {"X-Count", 5}, {"X-Empty", ""}}}});
  EXPECT_TRUE(r.success) << r.output;
  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Accept"), "text/x");
  EXPECT_EQ(got.header("User-Agent"), "Kavrin/0.1 (Tarnwhistle Agent)");
  EXPECT_EQ(got.header("X-Count"), "");

  // Headers given as a string instead of an object are ignored, and the request still goes out,
  // making the count 2.
  fetch({{"url", server.origin()}, {"headers", "Accept: x"}});
  EXPECT_EQ(server.requests().size(), 2u);

  // Refused before anything is sent.
  for (const Json& headers : {Json{{"X-Bad", "a\nInjected: 1"}}, Json{{"Bad Name", "v"}},
                              Json{{"X:Y", "v"}}, Json{{"", "v"}}, Json{{"X-Del", "a\x7f"}},
                              Json{{"host", "evil"}}, Json{{"Content-Length", "0"}}}) {
    ToolResult bad = fetch({{"url", server.origin()}, {"headers", headers}});
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.output.starts_with("Request failed: ")) << bad.output;
  }
  EXPECT_EQ(server.requests().size(), 2u);
  // A tab inside a value is allowed.
  EXPECT_TRUE(fetch({{"url", server.origin()}, {"headers", {{"X-Tab", "a\tb"}}}}).success);
}

// The raw request head of one connection to 127.0.0.1, answered with an empty 200.
class RawHead {
 public:
  // Binding loopback with port 0 lets the system pick a free port, which getsockname then reads
  // back. The thread accepts one connection, reads until the blank line that ends the head, and
  // answers an empty 200 that closes the connection.
  RawHead() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      ssize_t n;
      while (head_.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
        head_.append(buf, static_cast<size_t>(n));
      // Subtracting 1 from sizeof leaves the string's terminating NUL off the wire.
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(c, reply, sizeof reply - 1);
      close(c);
    });
  }
  // The thread is joined before the listening socket is closed, unless head() has already joined
  // it.
  ~RawHead() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Waits for the request.
  std::string head() {
    // head_ is read only after the join, so the reader thread has finished writing it.
    thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

TEST_F(WebFetch, EmptyHeaderValueIsSentEmpty) {
  RawHead server;
  // The single-space value is sent just like the empty one, with nothing after the colon, not even
  // a space.
  ToolResult r = fetch({{"url", server.url()}, {"headers", {{"X-Empty", ""}, {"X-Blank", " "}}}});
  EXPECT_TRUE(r.success) << r.output;
  std::string head = server.head();
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Blank:\r\n"), std::string::npos) << head;
}

TEST_F(WebFetch, RedirectsOnlyToHttp) {
  test::LocalHttpServer target([](const httplib::Request&, httplib::Response& res) {
    res.set_content("moved", "text/plain");
  });
  test::LocalHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
    // The /ftp path redirects to an ftp URL on the target's port, and any other path redirects to
    // the target over http.
    res.set_redirect(req.path == "/ftp" ? "ftp://127.0.0.1:" + std::to_string(target.port()) + "/f"
                                        : target.origin() + "/x");
  });
  EXPECT_EQ(fetch({{"url", server.origin() + "/http"}}).output,
            "Status: 200 OK\nContent-Type: text/plain\n\nmoved");
  ToolResult ftp = fetch({{"url", server.origin() + "/ftp"}});
  EXPECT_FALSE(ftp.success);
  EXPECT_TRUE(ftp.output.starts_with("Request failed: ")) << ftp.output;
  // Only the http redirect reached the target, so the ftp redirect was not followed.
  EXPECT_EQ(target.requests().size(), 1u);
}

}  // namespace
}  // namespace kavrin::tools
