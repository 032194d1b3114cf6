// Reading a tool's JSON arguments: a value of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/json.h"

namespace kavrin::desktop {

inline const base::Json* arg_member(const base::Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

inline const std::string* text_arg(const base::Json& args, const char* key) {
  const base::Json* m = arg_member(args, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Only JSON integers in the signed 64-bit range; 100.0 and "100" count as absent.
inline std::optional<int64_t> int_arg(const base::Json& args, const char* key) {
  const base::Json* m = arg_member(args, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) {
    auto u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

}  // namespace kavrin::desktop
