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
