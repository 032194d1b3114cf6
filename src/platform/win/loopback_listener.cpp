#include "platform/loopback_listener.h"

#include <cstring>
#include <vector>

#include "platform/win/win_util.h"

// After windows.h (from win_util.h), which it needs.
#include <iphlpapi.h>

namespace kavrin::platform {

namespace {

// The listening sockets of one TCP table (IPv4 or IPv6) with their owning processes; false
// when the table cannot be read.
template <class Table>
bool read_listener_table(ULONG family, std::vector<BYTE>& buf) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf.size() >= sizeof(DWORD);
    if (rc != ERROR_INSUFFICIENT_BUFFER) return false;
    buf.resize(size + sizeof(typename Table::value_type) * 8);  // the table may grow meanwhile
  }
  return false;
}

struct V4Table {
  using value_type = MIB_TCPROW_OWNER_PID;
};
struct V6Table {
  using value_type = MIB_TCP6ROW_OWNER_PID;
};

// The user (SID) a process runs as; empty when it cannot be read.
std::vector<BYTE> listener_process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  win::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  if (!::IsValidSid(sid)) return {};
  const BYTE* p = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(p, p + ::GetLengthSid(sid));
}

bool listener_is_ours(DWORD pid, const std::vector<BYTE>& self) {
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::vector<BYTE> user = listener_process_user(process.get());
  return !user.empty() && user == self;
}

}  // namespace

// The sockets a connection to 127.0.0.1 could reach: IPv4 ones bound to 127.0.0.1 or to every
// address, IPv6 ones bound to every address (dual-stack). Each belongs to the user its process
// runs as; a process whose user cannot be read counts as another user's (wine names no owning
// process at all, so there every listener is foreign).
LoopbackListener loopback_listener(uint16_t port) {
  // The tables hold ports and IPv4 addresses in network byte order.
  const uint16_t wanted = static_cast<uint16_t>((port >> 8) | (port << 8));
  const uint8_t loopback_bytes[4] = {127, 0, 0, 1};
  DWORD loopback = 0;
  std::memcpy(&loopback, loopback_bytes, 4);
  std::vector<DWORD> pids;
  std::vector<BYTE> v4;
  if (!read_listener_table<V4Table>(AF_INET, v4)) return LoopbackListener::Foreign;
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = t4->table[i];
    if (static_cast<uint16_t>(row.dwLocalPort) != wanted) continue;
    if (row.dwLocalAddr == loopback || row.dwLocalAddr == 0) pids.push_back(row.dwOwningPid);
  }
  // A system without IPv6 has no second table.
  std::vector<BYTE> v6;
  constexpr ULONG kInet6 = 23;  // AF_INET6, from winsock2.h, which must precede windows.h
  if (read_listener_table<V6Table>(kInet6, v6)) {
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    static const UCHAR kAny[16] = {};
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = t6->table[i];
      if (static_cast<uint16_t>(row.dwLocalPort) != wanted) continue;
      if (std::memcmp(row.ucLocalAddr, kAny, sizeof kAny) == 0) pids.push_back(row.dwOwningPid);
    }
  }
  if (pids.empty()) return LoopbackListener::None;
  std::vector<BYTE> self = listener_process_user(::GetCurrentProcess());
  if (self.empty()) return LoopbackListener::Foreign;
  for (DWORD pid : pids)
    if (!listener_is_ours(pid, self)) return LoopbackListener::Foreign;
  return LoopbackListener::Ours;
}

}  // namespace kavrin::platform
