// The version check and the self-upgrade against a local HTTPS downloads base.
#include "app/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kavrin_run.h"
#include "net/digest.h"
#include "platform/process.h"
#include "support/test_util.h"
#include "tls_server.h"

namespace kavrin::app {
namespace {

using test::EnvGuard;
using test::TempDir;

// Hex SHA-256 of data, in the form the manifest publishes.
std::string sha256_hex(const std::string& data) {
  auto h = net::new_sha256();
  EXPECT_TRUE(h.ok());
  (*h)->update(data);
  return (*h)->hex_digest();
}

// Upper-cases byte by byte. The cast to unsigned char keeps std::toupper defined for bytes above
// 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keeps only the permission bits (07777 drops the file-type bits), so the result compares directly
// with the 0750 that permissions() set.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts the folder's entries. After an upgrade, 1 means no temporary or backup file was left
// beside the executable.
size_t entries(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ParseVersion, Table) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"v1.2.3", Version{1, 2, 3}},
      {"vv1.2.3", Version{1, 2, 3}},
      {"1.2", Version{1, 2, 0}},
      {"7", Version{7, 0, 0}},
      {"+1.0.0", Version{1, 0, 0}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"1..3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"V1.0.0", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"18446744073709551615", Version{UINT64_MAX, 0, 0}},
      {"+", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  // Parts compare as numbers: 10 is greater than 5, though "10" sorts before "5" as text.
  EXPECT_GT(*parse_version("0.5.10"), *parse_version("0.5.5"));
}

// Serves a manifest and a Linux asset from the TLS server. Each test publishes what the server
// hands out, picks serve_, then upgrades the executable written at bin/kavrin.
class UpgradeTest : public ::testing::Test {
 protected:
  // ca_ points SSL_CERT_FILE at the test CA for the fixture's lifetime. server_ is declared before
  // ca_, so it is constructed first and its certificate exists when ca_file() is read here.
  UpgradeTest() : ca_("SSL_CERT_FILE", server_.ca_file().string()) {
    server_.http().Get("/kavrin-cli-version.json",
                       [this](const httplib::Request&, httplib::Response& res) {
                         // Reads manifest_ on each request, so a publish() between upgrades
                         // changes what the next check sees.
                         res.set_content(manifest_, "application/json");
                       });
    server_.http().Get(
        "/kavrin-linux-x86_64", [this](const httplib::Request&, httplib::Response& res) {
          // Chunked mode sends one byte per call, so the size limit is crossed while the body
          // streams in and there is no length to reject up front.
          if (serve_ == Serve::Chunked) {
            // No length announced: the size shows only as the body arrives.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                               if (offset < asset_.size())
                                                 return sink.write(asset_.data() + offset, 1);
                                               sink.done();
                                               return true;
                                             });
          } else if (serve_ == Serve::Cut) {
            // Promises more than it sends, then closes the connection.
            res.set_content_provider(asset_.size() + 1000, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                       // Cut mode announces asset_.size()+1000 bytes, writes the
                                       // asset at offset 0, then returns false on the next call.
                                       // The response ends short, so the client sees an
                                       // interrupted download.
                                       if (offset == 0) sink.write(asset_.data(), asset_.size());
                                       return offset == 0;
                                     });
          } else {
            res.set_content(asset_, "application/octet-stream");
          }
        });
    server_.start();
    // Mode 0750 is set here so the upgrade tests can check that the replaced file keeps those
    // exact bits.
    exe_ = dir_.write("bin/kavrin", "old-executable");
    std::filesystem::permissions(exe_, static_cast<std::filesystem::perms>(0750));
  }

  // Builds the JSON by concatenation. An empty version or digest is written as "", which the
  // checker reports as the missing field.
  void publish(const std::string& version, const std::string& asset, const std::string& digest) {
    asset_ = asset;
    manifest_ = R"({"version":")" + version + R"(","sha256":{"linux":")" + digest + R"("}})";
  }

  // The trailing slash lets the manifest and asset names be appended to the base. limit caps the
  // download size.
  base::Result<void> upgrade(uint64_t limit = kAssetLimit) {
    return self_upgrade(UpgradeTarget{server_.base() + "/", exe_, nullptr, limit});
  }

  test::TlsServer server_;
  EnvGuard ca_;
  TempDir dir_;
  std::filesystem::path exe_;
  std::string manifest_, asset_;
  enum class Serve { Whole, Cut, Chunked } serve_ = Serve::Whole;
};

TEST_F(UpgradeTest, VerifiedDownloadReplacesTheExecutableKeepingItsMode) {
  // A digest in upper case is the same digest.
  publish("v0.6.0", "new-executable", upper(sha256_hex("new-executable")));
  testing::internal::CaptureStdout();
  auto r = upgrade();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The published 'v0.6.0' is printed as 'vv0.6.0', so the message puts its own 'v' before the
  // manifest's version as written.
  EXPECT_EQ(out, "发现新版本 vv0.6.0（当前 v0.5.5），开始下载…\n已升级到 vv0.6.0。\n");
  EXPECT_EQ(test::read_file(exe_), "new-executable");
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_EQ(entries(exe_.parent_path()), 1u);
}

// Each case either fails or finds nothing newer before the executable is replaced. One fixture
// serves all the cases, so every case also checks that nothing new is left in bin/.
TEST_F(UpgradeTest, AFailedCheckLeavesTheExecutableUntouched) {
  struct Case {
    const char* version;
    std::string digest;
    Serve serve;
    const char* error;  // nullptr: success without a download
    uint64_t limit = kAssetLimit;
  } cases[] = {
      {"0.6.0", sha256_hex("something else"), Serve::Whole,
       "下载文件校验失败（sha256 不匹配），已中止升级。"},
      {"0.6.0", sha256_hex("new-executable"), Serve::Cut, "下载中断："},
      {"0.6.0", sha256_hex("new-executable"), Serve::Whole, "下载失败：文件超过 13 字节的上限", 13},
      {"0.6.0", sha256_hex("new-executable"), Serve::Chunked, "下载失败：文件超过 13 字节的上限",
       13},
      {"0.6.0", "abc", Serve::Whole, "更新清单的 sha256.linux 不是 64 位十六进制摘要"},
      {"0.6.0", "", Serve::Whole, "更新清单缺少 sha256.linux 字段"},
      {"", "", Serve::Whole, "更新清单缺少 version 字段"},
      {"0.5.5", "", Serve::Whole, nullptr},
      {"1.2.3-beta", "", Serve::Whole, nullptr},
  };
  for (const auto& c : cases) {
    publish(c.version, "new-executable", c.digest);
    serve_ = c.serve;
    testing::internal::CaptureStdout();
    // In two cases c.limit is 13, one byte under the 14-byte asset. The limit is then hit both
    // when the length is announced (Whole) and when it shows only while streaming (Chunked).
    auto r = upgrade(c.limit);
    std::string out = testing::internal::GetCapturedStdout();
    // In the nullptr cases, 0.5.5 equals the running version and 1.2.3-beta does not parse. Both
    // report up to date without a download.
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.version << c.digest;
      // rfind(prefix, 0) == 0 is a starts-with test. Messages such as the interrupted download
      // carry details after the prefix.
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(out, "已是最新版本 v0.5.5。\n");
    }
    EXPECT_EQ(test::read_file(exe_), "old-executable");
    EXPECT_EQ(entries(exe_.parent_path()), 1u) << "a download was left behind";
  }
}

// The override is taken only when it starts with https, in any letter case, and a missing trailing
// slash is added. Unset, empty or http values fall back to kDownloadsBase.
TEST(DownloadsBase, OnlyAnHttpsOverrideIsTaken) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, kDownloadsBase},
      {"", kDownloadsBase},
      {"http://127.0.0.1:1", kDownloadsBase},
      {"https://127.0.0.1:8443/mirror", "https://127.0.0.1:8443/mirror/"},
      {"HTTPS://m/", "HTTPS://m/"},
  };
  for (const auto& c : cases) {
    EnvGuard env("KAVRIN_DOWNLOADS_BASE", c.env);
    EXPECT_EQ(downloads_base(), c.want) << c.env.value_or("(unset)");
  }
}

// '0.5.10' and '0.6' are newer than 0.5.5 by numeric comparison. Equal, older and unparsable
// versions print nothing.
TEST_F(UpgradeTest, TheNoticeAppearsOnlyForANewerVersion) {
  for (auto [version, shown] : std::vector<std::pair<std::string, bool>>{
           {"0.5.10", true}, {"0.6", true}, {"0.5.5", false}, {"0.5.4", false}, {"x", false}}) {
    // The asset and digest are left empty, because only the version matters to the notice.
    publish(version, "", "");
    testing::internal::CaptureStdout();
    check_latest_version(server_.base() + "/");
    std::string out = testing::internal::GetCapturedStdout();
    if (shown)
      // Plain: standard output is no terminal here, and colour goes only to one.
      EXPECT_EQ(out, "发现新版本 v" + version +
                         "（当前 v0.5.5）——运行 `kavrin upgrade` 或会话内 `/upgrade` 更新\n");
    else
      EXPECT_EQ(out, "") << version;
  }
  // Nobody listening: silent, within its limit.
  testing::internal::CaptureStdout();
  // Nothing listens on port 1 of loopback, so the connection fails and the check must print
  // nothing.
  check_latest_version("https://127.0.0.1:1/");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The executable is the whole install: a copy alone in its folder loads its modules from
// itself, and the upgrade replaces it (modules and all) with one file.
TEST_F(UpgradeTest, TheBinaryUpgradesItselfAsOneFileAndStillRuns) {
  // A copy of the real executable is upgraded to the real executable with a marker appended.
  std::string real = test::read_file(test::kavrin_binary());
  // Appended bytes make the file's content differ from the copy it replaces. The byte comparison
  // then proves the replacement, and the later runs prove the file still executes.
  std::string next = real + "\nupgrade-marker\n";
  std::filesystem::copy_file(test::kavrin_binary(), exe_,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(exe_, static_cast<std::filesystem::perms>(0750));
  publish("9.0.0", next, sha256_hex(next));
  test::KavrinHome home;
  // Runs the copied executable, not the build's binary, in the test home with extra environment
  // entries.
  auto run = [&](const std::vector<std::string>& args, test::EnvList extra) {
    platform::ProcessSpec spec;
    spec.argv = {exe_.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = home.work_dir();
    spec.env = home.env();
    spec.env.insert(spec.env.end(), extra.begin(), extra.end());
    return platform::run_capture(spec, std::chrono::seconds(30), std::nullopt);
  };
  test::EnvList mirror = {{"KAVRIN_DOWNLOADS_BASE", server_.base()},
                          {"SSL_CERT_FILE", server_.ca_file().string()}};
  // The child's environment is home.env() plus this list, so the CA path is passed here as well as
  // the mirror.
  auto up = run({"upgrade"}, mirror);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->outcome.status.code_or_signal(), 0) << up->err;
  EXPECT_EQ(up->out, "发现新版本 v9.0.0（当前 v0.5.5），开始下载…\n已升级到 v9.0.0。\n");
  EXPECT_EQ(test::read_file(exe_), next);
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_EQ(entries(exe_.parent_path()), 1u);
  auto version = run({"--version"}, {});
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->outcome.status.code_or_signal(), 0);
  // The upgraded file still reports 0.5.5. Only the manifest said 9.0.0; the bytes are the real
  // build plus a marker.
  EXPECT_NE(version->out.find("0.5.5"), std::string::npos);
  // The upgraded file, still alone, loads the net module it carries.
  publish("0.5.5", "", "");
  auto again = run({"upgrade"}, mirror);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->outcome.status.code_or_signal(), 0) << again->err;
  EXPECT_EQ(again->out, "已是最新版本 v0.5.5。\n");
}

// A foreign-build library is copied under the net module's file name in an absolute
// KAVRIN_MODULE_DIR. The real binary must exit 1 and name the file's path and its interface
// version 999.
TEST_F(UpgradeTest, AModuleOfAnotherBuildIsRefused) {
  TempDir modules;
  std::filesystem::copy_file(test::bin_dir() / "libkavrin_foreign_module.so",
                             modules / "libkavrin-net.so");
  test::KavrinHome home;
  platform::ProcessSpec spec;
  spec.argv = {test::kavrin_binary().string(), "upgrade"};
  spec.cwd = home.work_dir();
  spec.env = home.env();
  spec.env.push_back({"KAVRIN_MODULE_DIR", modules.path().string()});
  spec.env.push_back({"KAVRIN_DOWNLOADS_BASE", server_.base()});
  auto r = platform::run_capture(spec, std::chrono::seconds(30), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.status.code_or_signal(), 1);
  EXPECT_NE(r->err.find("module `net` (" + (modules / "libkavrin-net.so").string() +
                        ") is from another build (interface version 999, this kavrin needs"),
            std::string::npos)
      << r->err;
  EXPECT_NE(r->err.find("; reinstall kavrin"), std::string::npos) << r->err;
  EXPECT_EQ(test::read_file(exe_), "old-executable");
}

// A relative module folder would be the work dir's, a repository's: it is refused before any
// library there is opened.
TEST_F(UpgradeTest, ARelativeModuleFolderIsRefused) {
  // A foreign library sits in the relative folder. If the error named 'another build', that would
  // show the library had been opened; the test expects the path rejection instead.
  test::KavrinHome home;
  std::filesystem::create_directories(home.work_dir() / "mods");
  std::filesystem::copy_file(test::bin_dir() / "libkavrin_foreign_module.so",
                             home.work_dir() / "mods" / "libkavrin-net.so");
  platform::ProcessSpec spec;
  spec.argv = {test::kavrin_binary().string(), "upgrade"};
  spec.cwd = home.work_dir();
  spec.env = home.env();
  spec.env.push_back({"KAVRIN_MODULE_DIR", "mods"});
  spec.env.push_back({"KAVRIN_DOWNLOADS_BASE", server_.base()});
  auto r = platform::run_capture(spec, std::chrono::seconds(30), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.status.code_or_signal(), 1);
  EXPECT_NE(r->err.find("module `net` could not be loaded: KAVRIN_MODULE_DIR is not an absolute "
                        "path: mods"),
            std::string::npos)
      << r->err;
  EXPECT_EQ(r->err.find("another build"), std::string::npos) << r->err;
  EXPECT_EQ(test::read_file(exe_), "old-executable");
}

}  // namespace
}  // namespace kavrin::app
