// Content decoding: bodies compressed by the test (zlib) arrive decoded and bounded.
#include "support/compressed_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http_test_client.h"
#include "net/http.h"
#include "support/local_http_server.h"

namespace kavrin::net {
namespace {

using namespace std::chrono_literals;

// A type the test server does not compress by itself.
constexpr const char* kOpaque = "application/octet-stream";

TEST(HttpClient, CompressedBodiesArriveWholeInSmallPieces) {
  // Blanks inflate about a thousandfold: one network read would become megabytes at once.
  std::string body(16u << 20, ' ');
  for (size_t i = 0; i < body.size(); i += 1u << 20)
    body.replace(i, 6, "mark" + std::to_string(i % 10) + "\n");
  struct Case {
    const char* coding;
    test::Coding form;
  };
  for (Case c : {Case{"gzip", test::Coding::Gzip}, Case{"deflate", test::Coding::Deflate}}) {
    std::string wire = test::compress_body(body, c.form);
    test::LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", c.coding);
      res.set_content(wire, kOpaque);
    });
    auto r = client().send(get(page.origin() + "/"));
    ASSERT_TRUE(r.ok()) << r.error.description;
    std::string got, piece;
    size_t largest = 0;
    while ((*r.value)->read(piece) == ReadStatus::Data) {
      largest = std::max(largest, piece.size());
      got += piece;
    }
    EXPECT_EQ((*r.value)->read(piece), ReadStatus::End) << c.coding;
    EXPECT_TRUE(got == body) << c.coding << ": " << got.size() << " of " << body.size() << " bytes";
    EXPECT_LE(largest, 8u << 20) << c.coding;
  }
}

TEST(HttpClient, StackedContentEncodingsAreRefused) {
  std::string twice = test::compress_body(
      test::compress_body(std::string(1u << 20, '\0'), test::Coding::Gzip), test::Coding::Gzip);
  for (bool one_line : {true, false}) {
    test::LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
      if (one_line) {
        res.set_header("Content-Encoding", "gzip, gzip");
      } else {
        res.set_header("Content-Encoding", "gzip");
        res.set_header("Content-Encoding", "gzip");
      }
      res.set_content(twice, kOpaque);
    });
    auto r = client().send(get(page.origin() + "/"));
    ASSERT_FALSE(r.ok()) << one_line;
    EXPECT_EQ(r.error.kind, NetErrorKind::Decode) << r.error.description;
  }
}

// Only the codings whose inflation one small read bounds are offered; a body in any other
// (a 4 GiB zstd bomb among them) is refused before its first byte is decoded, whatever the
// request's own Accept-Encoding said.
TEST(HttpClient, CodingsThatWereNotOfferedAreRefused) {
  const std::string bomb = test::zstd_of_zeros(4ull << 30);
  struct Case {
    const char* coding;
    const char* shown;
    bool asked;  // the request names the coding in an Accept-Encoding header of its own
  };
  const Case cases[] = {{"zstd", "\"zstd\"", false},         {"br", "\"br\"", false},
                        {"gzip, zstd", "\"zstd\"", false},   {"ZSTD", "\"ZSTD\"", true},
                        {"compress", "\"compress\"", false}, {"x/y", "of another name", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    test::LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", c.coding);
      res.set_content(bomb, kOpaque);
    });
    HttpRequest req = get(page.origin() + "/");
    if (c.asked) req.headers.push_back({"Accept-Encoding", "zstd, br"});
    auto r = client().send(std::move(req));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, NetErrorKind::Decode);
    EXPECT_EQ(r.error.description, std::string("the response body is in content coding ") +
                                       c.shown + ", which was not offered (gzip, deflate)");
    ASSERT_EQ(page.requests().size(), 1u);
    if (!c.asked) {
      EXPECT_EQ(page.requests()[0].header("Accept-Encoding"), "gzip, deflate");
    }
  }
  // A request that decodes nothing takes any coding as it is.
  test::LocalHttpServer raw([&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "zstd");
    res.set_content(bomb, kOpaque);
  });
  HttpRequest req = get(raw.origin() + "/");
  req.decompress = false;
  auto fetched = fetch(client(), std::move(req));
  ASSERT_TRUE(fetched.ok()) << fetched.error.description;
  EXPECT_TRUE(fetched.value->body == bomb);
}

TEST(HttpClient, TotalLimitHoldsWhileAnEndlessBodyInflates) {
  const test::EndlessGzip endless = test::endless_gzip_of_zeros();
  test::LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_chunked_content_provider(
        kOpaque, [&, first = true](size_t, httplib::DataSink& sink) mutable {
          const std::string& piece = first ? endless.head : endless.again;
          first = false;
          return sink.write(piece.data(), piece.size());
        });
  });
  HttpRequest req = get(page.origin() + "/");
  req.total_timeout = 500ms;
  auto r = client().send(std::move(req));
  ASSERT_TRUE(r.ok()) << r.error.description;
  auto body = read_capped(**r.value, 1000, PastCap::Count);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error.kind, NetErrorKind::Timeout) << body.error.description;
}

}  // namespace
}  // namespace kavrin::net
