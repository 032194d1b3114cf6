#include "platform/loopback_listener.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace kavrin::platform {
namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
void close_socket(SocketHandle s) {
  ::closesocket(s);
}
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
void close_socket(SocketHandle s) {
  ::close(s);
}
#endif

// A listening TCP socket of this process on a port the system picks.
class Listener {
 public:
  explicit Listener(uint32_t address) {
#ifdef _WIN32
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == kNoSocket) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s_, 1) != 0 ||
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close();
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    close();
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  uint16_t port() const {
    return port_;
  }
  void close() {
    if (s_ != kNoSocket) close_socket(s_);
    s_ = kNoSocket;
  }

 private:
  SocketHandle s_ = kNoSocket;
  uint16_t port_ = 0;
#ifdef _WIN32
  bool started_ = false;
#endif
};

// Wine keeps the sockets of its processes in its server, so its table names no owner (pid 0):
// there a listener of ours can only be answered as one nobody vouches for.
bool under_wine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

TEST(LoopbackListener, OwnListenerIsOursAndGoneWhenClosed) {
  const LoopbackListener own = under_wine() ? LoopbackListener::Foreign : LoopbackListener::Ours;
  for (uint32_t address : {uint32_t{INADDR_LOOPBACK}, uint32_t{INADDR_ANY}}) {
    Listener l(address);
    ASSERT_NE(l.port(), 0) << "no listening socket";
    EXPECT_EQ(loopback_listener(l.port()), own) << address;
    const uint16_t port = l.port();
    l.close();
    EXPECT_EQ(loopback_listener(port), LoopbackListener::None) << address;
  }
}

}  // namespace
}  // namespace kavrin::platform
