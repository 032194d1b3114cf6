/*
 * Reads the system clock as Unix milliseconds or seconds, formats Unix times as RFC 3339 UTC or
 * local date-time text through the C time functions, and makes random version-4 UUIDs.
 */
#include "base/time_util.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace kavrin::base {

int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t unix_seconds() {
  return unix_millis() / 1000;
}

std::string rfc3339_utc_millis(int64_t ms) {
  // Integer division splits the milliseconds: 1700000000123 gives second 1700000000 and fraction
  // 123.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

namespace {
std::string format_seconds(int64_t s, bool utc, const char* format) {
  std::time_t secs = static_cast<std::time_t>(s);
  std::tm tm{};
  if (utc)
    gmtime_r(&secs, &tm);
  else
    localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}
}  // namespace

std::string local_datetime(int64_t s) {
  return format_seconds(s, false, "%Y-%m-%d %H:%M:%S");
}

std::string rfc3339_utc_seconds(int64_t s) {
  return format_seconds(s, true, "%Y-%m-%dT%H:%M:%SZ");
}

std::string uuid_v4() {
  // One generator per thread, seeded once from random_device, so calls need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  // Forces the version nibble to 4 and the top two bits of b to 10 for the variant; every other
  // bit stays random.
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace kavrin::base
