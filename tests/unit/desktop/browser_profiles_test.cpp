// The sweep of left-over browser profiles: it removes a dead run's own profile and the socket
// folder its browser made, and nothing that another user, a live run or a planted link names.
#include "desktop/browser_profiles.h"

#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "platform/dir_lock.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class ProfileSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(shared());
    fs::create_directories(temp());
  }
  fs::path shared() const { return dir_ / "cache/chrome-cdp"; }
  fs::path temp() const { return dir_ / "tmp"; }
  // A run profile beside the shared one, as a run makes it, `age` old.
  fs::path run_profile(const std::string& tag, std::chrono::seconds age) const {
    fs::path p = shared().parent_path() / ("chrome-cdp-run-" + tag);
    fs::create_directory(p);
    std::ofstream(p / "Local State") << "{}";
    make_old(p, age);
    return p;
  }
  // A socket folder of a browser, as Chromium names it, with its socket inside.
  static fs::path socket_folder(const fs::path& where) {
    fs::create_directories(where);
    std::ofstream(where / "SingletonSocket") << "";
    return where;
  }
  static void point_socket(const fs::path& profile, const fs::path& folder) {
    fs::create_symlink(folder / "SingletonSocket", profile / "SingletonSocket");
  }
  static void make_old(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
  static void give_to_nobody(const fs::path& p) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    for (const auto& e : fs::recursive_directory_iterator(p))
      ASSERT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << e.path();
    ASSERT_EQ(::lchown(p.c_str(), pw->pw_uid, pw->pw_gid), 0) << p;
  }

  TempDir dir_;
};

TEST_F(ProfileSweep, RemovesOnlyThisUsersStaleProfilesAndTheirOwnSocketFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folders needs root";
  const auto old = std::chrono::seconds(120);

  // Planted: every folder named here stays.
  fs::path foreign = run_profile("foreign", old);
  point_socket(foreign, socket_folder(temp() / "org.chromium.Chromium.foreign"));
  give_to_nobody(foreign);
  make_old(foreign, old);
  fs::path flatpak = socket_folder(dir_ / "home/.var/app/org.chromium.Chromium");
  fs::path outward = run_profile("outward", old);
  point_socket(outward, flatpak);
  make_old(outward, old);
  fs::path others_socket = socket_folder(temp() / "org.chromium.Chromium.others");
  give_to_nobody(others_socket);
  fs::path to_others = run_profile("to-others", old);
  point_socket(to_others, others_socket);
  make_old(to_others, old);
  fs::path fresh = run_profile("fresh", std::chrono::seconds(0));
  fs::path held = run_profile("held", old);
  auto lock = platform::DirLock::acquire(held, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.ok());

  // A dead run's own profile and the socket folder its browser made go.
  fs::path dead_socket = socket_folder(temp() / ".org.chromium.Chromium.dead");
  fs::path dead = run_profile("dead", old);
  point_socket(dead, dead_socket);
  make_old(dead, old);

  desktop::sweep_stale_profiles(shared(), temp());

  for (const fs::path& kept :
       {foreign, temp() / "org.chromium.Chromium.foreign", flatpak, others_socket, fresh, held})
    EXPECT_TRUE(fs::exists(kept / "SingletonSocket") || fs::exists(kept / "Local State"))
        << kept << " was removed";
  EXPECT_FALSE(fs::exists(dead)) << dead;
  EXPECT_FALSE(fs::exists(dead_socket)) << dead_socket;
  // The own stale profiles that named others' folders are removed themselves.
  EXPECT_FALSE(fs::exists(outward));
  EXPECT_FALSE(fs::exists(to_others));
}

}  // namespace
}  // namespace kavrin::test
