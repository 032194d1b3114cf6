// SHA-256 through the system's BCrypt, exported from the executable as the net module's entry.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// bcrypt.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "net/digest.h"
#include "net/module_api.h"

namespace {

class BcryptSha256 final : public kavrin::net::Sha256 {
 public:
  // Each failure leaves its handle null. Without a provider no hash is made, ready() is false, and
  // the factory deletes the object.
  BcryptSha256() {
    if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      alg_ = nullptr;
      return;
    }
    if (BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
  }
  // The hash is destroyed before the provider it was created from.
  ~BcryptSha256() override {
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  bool ready() const { return hash_ != nullptr; }
  void update(std::string_view data) override {
    while (hash_ && !data.empty()) {
      // BCryptHashData takes a ULONG length, so the input is fed in pieces of at most 1 << 30
      // bytes. A 3 GiB input takes three calls.
      ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), 1 << 30));
      BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
      data.remove_prefix(n);
    }
  }
  std::string hex_digest() override {
    unsigned char md[32];
    // SHA-256 fills all 32 bytes, giving 64 digits. A missing hash or a nonzero status yields an
    // empty string.
    if (!hash_ || BCryptFinishHash(hash_, md, sizeof md, 0) != 0) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
      out += hex[b >> 4];
      out += hex[b & 15];
    }
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// Returns null when no hash could be created; otherwise returns the Sha256 base pointer as void*.
extern "C" __declspec(dllexport) void* kavrin_module_net_sha256() {
  auto* h = new BcryptSha256();
  if (!h->ready()) {
    delete h;
    return nullptr;
  }
  return static_cast<kavrin::net::Sha256*>(h);
}
