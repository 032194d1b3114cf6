// SHA-256 over OpenSSL's EVP interface, exported by the net module.
#include <openssl/evp.h>

#include "net/digest.h"
#include "net/module_api.h"

namespace {

class EvpSha256 final : public kavrin::net::Sha256 {
 public:
  // A context that cannot be allocated or initialised is freed and left null. ready() reports
  // this, so the factory can discard the object.
  EvpSha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~EvpSha256() override {
    if (ctx_) EVP_MD_CTX_free(ctx_);
  }
  bool ready() const { return ctx_ != nullptr; }
  void update(std::string_view data) override {
    if (ctx_) EVP_DigestUpdate(ctx_, data.data(), data.size());
  }
  std::string hex_digest() override {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 sets len to 32, so the loop writes 64 digits, high nibble first: byte 0xA7 becomes
    // "a7". Without a context, or when finishing fails, the result is empty.
    if (!ctx_ || EVP_DigestFinal_ex(ctx_, md, &len) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += hex[md[i] >> 4];
      out += hex[md[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

// Converting to Sha256* before void* lets the loader cast the pointer back to the same base. Null
// means no digest could be started.
extern "C" __attribute__((visibility("default"))) void* kavrin_module_net_sha256() {
  auto* h = new EvpSha256();
  if (!h->ready()) {
    delete h;
    return nullptr;
  }
  return static_cast<kavrin::net::Sha256*>(h);
}
