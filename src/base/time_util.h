// Clock readings and formatting, and random identifiers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kavrin::base {

int64_t unix_millis();
int64_t unix_seconds();
// RFC 3339 in UTC with milliseconds: 2026-12-14T08:53:58.123Z
std::string rfc3339_utc_millis(int64_t unix_ms);
// Local time "YYYY-MM-DD HH:MM:SS".
std::string local_datetime(int64_t unix_seconds);
// RFC 3339 in UTC with whole seconds: 2026-12-14T08:53:58Z
std::string rfc3339_utc_seconds(int64_t unix_seconds);
// Random version-4 UUID in lower-case hex with hyphens.
std::string uuid_v4();

}  // namespace kavrin::base
