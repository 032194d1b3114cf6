#include "platform/loopback_listener.h"

// winsock2 before windows.h (which win_util.h includes), iphlpapi after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include "platform/win/win_util.h"
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <optional>
#include <vector>

namespace kavrin::platform {

namespace {

// The user a token belongs to, as the bytes of its SID.
std::optional<std::vector<unsigned char>> token_user_sid(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

std::optional<std::vector<unsigned char>> process_user_sid(DWORD pid) {
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
  win::Handle token(raw);
  return token_user_sid(token.get());
}

struct ListenerTallyWin {
  bool ours = false;
  bool foreign = false;
};

// Whose is the process that holds a listening socket: the same user as this process, or not
// (a process that cannot be asked counts as another user's, and so does pid 0, which the table
// gives when it does not know the owner).
void tally_owner(DWORD pid, const std::optional<std::vector<unsigned char>>& self,
                 ListenerTallyWin& tally) {
  if (pid == ::GetCurrentProcessId()) {
    tally.ours = true;
    return;
  }
  // Asked directly, pid 0 may answer as some process of ours (wine's does): never ask it.
  if (pid == 0) {
    tally.foreign = true;
    return;
  }
  auto owner = process_user_sid(pid);
  if (self && owner && *owner == *self)
    tally.ours = true;
  else
    tally.foreign = true;
}

// The listener table of one address family; nullopt when the system does not give it.
std::optional<std::vector<unsigned char>> listener_table(ULONG family) {
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc =
        ::GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buf.resize(size + 4096);  // the table may grow between the two calls
  }
  return std::nullopt;
}

}  // namespace

LoopbackListener loopback_listener(uint16_t port) {
  const u_short want = ::htons(port);
  std::optional<std::vector<unsigned char>> self;
  {
    HANDLE raw = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
      win::Handle token(raw);
      self = token_user_sid(token.get());
    }
  }
  ListenerTallyWin tally;
  auto v4 = listener_table(AF_INET);
  // Without the table nobody can vouch for the port.
  if (!v4) return LoopbackListener::Foreign;
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = t4->table[i];
    if (static_cast<u_short>(row.dwLocalPort) != want) continue;
    // 127.0.0.1 or every address (both in network order).
    if (row.dwLocalAddr != ::htonl(INADDR_LOOPBACK) && row.dwLocalAddr != ::htonl(INADDR_ANY))
      continue;
    tally_owner(row.dwOwningPid, self, tally);
  }
  // A system without IPv6 has no second table. Only a socket on every IPv6 address (which may
  // take IPv4 connections too) or on the mapped 127.0.0.1 is reachable from 127.0.0.1.
  if (auto v6 = listener_table(AF_INET6)) {
    static const unsigned char kAny[16] = {};
    static const unsigned char kMapped[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                              0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    static const unsigned char kMappedAny[16] = {0, 0, 0,    0,    0, 0, 0, 0,
                                                 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = t6->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != want) continue;
      if (std::memcmp(row.ucLocalAddr, kAny, 16) != 0 &&
          std::memcmp(row.ucLocalAddr, kMapped, 16) != 0 &&
          std::memcmp(row.ucLocalAddr, kMappedAny, 16) != 0)
        continue;
      tally_owner(row.dwOwningPid, self, tally);
    }
  }
  if (tally.foreign) return LoopbackListener::Foreign;
  return tally.ours ? LoopbackListener::Ours : LoopbackListener::None;
}

}  // namespace kavrin::platform
