#include "platform/loopback_listener.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/regular_file.h"

namespace kavrin::platform {

namespace {

// /proc/net/tcp prints each 32-bit word of an address as the hex of the word in host order.
std::string proc_hex_words(std::initializer_list<unsigned char> bytes) {
  std::vector<unsigned char> b(bytes);
  std::string out;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    uint32_t word = 0;
    std::memcpy(&word, b.data() + i, 4);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  return out;
}

struct ListenerTally {
  bool ours = false;
  bool foreign = false;
};

// Adds the listening sockets of one table (tcp or tcp6) bound to one of `addresses` at `port`.
void tally_listeners(std::string_view table, const std::vector<std::string>& addresses,
                     uint16_t port, uid_t self, ListenerTally& tally) {
  char port_hex[5];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  bool header = true;
  base::for_each_line(table, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::vector<std::string> fields = base::split_white_space(line);
    if (fields.size() < 8 || fields[3] != "0A") return;  // 0A: listening
    std::string_view local = fields[1];
    size_t colon = local.find(':');
    if (colon == std::string_view::npos || local.substr(colon + 1) != port_hex) return;
    bool reachable = false;
    for (const auto& a : addresses)
      if (local.substr(0, colon) == a) reachable = true;
    if (!reachable) return;
    char* end = nullptr;
    unsigned long uid = std::strtoul(fields[7].c_str(), &end, 10);
    if (end && *end == '\0' && uid == self)
      tally.ours = true;
    else
      tally.foreign = true;
  });
}

}  // namespace

LoopbackListener loopback_listener(uint16_t port) {
  const std::vector<std::string> v4 = {proc_hex_words({127, 0, 0, 1}),
                                       proc_hex_words({0, 0, 0, 0})};
  const std::vector<std::string> v6 = {
      proc_hex_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      proc_hex_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}),
      proc_hex_words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0})};
  ListenerTally tally;
  auto tcp = read_regular_file("/proc/net/tcp");
  // Without the table nobody can vouch for the port.
  if (!tcp.ok()) return LoopbackListener::Foreign;
  uid_t self = ::geteuid();
  tally_listeners(*tcp, v4, port, self, tally);
  // A system without IPv6 has no second table.
  if (auto tcp6 = read_regular_file("/proc/net/tcp6"); tcp6.ok())
    tally_listeners(*tcp6, v6, port, self, tally);
  if (tally.foreign) return LoopbackListener::Foreign;
  return tally.ours ? LoopbackListener::Ours : LoopbackListener::None;
}

}  // namespace kavrin::platform
