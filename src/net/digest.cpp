/*
 * Starts a SHA-256 digest from the net module. It loads the module, looks up the factory by name,
 * calls it and takes ownership of the result; a failure at any step becomes the returned error.
 */
#include "net/digest.h"

#include "net/module_api.h"
#include "platform/module_loader.h"

namespace kavrin::net {

base::Result<std::unique_ptr<Sha256>> new_sha256() {
  auto m = platform::load_module("net", kNetInterfaceVersion);
  if (!m.ok()) return std::move(m).error();
  auto sym = platform::module_symbol(*m, "kavrin_module_net_sha256");
  if (!sym.ok()) return std::move(sym).error();
  using Factory = void* (*)();
  // The factory returns a Sha256* converted to void*, and this cast turns it back.
  auto* h = static_cast<Sha256*>(reinterpret_cast<Factory>(*sym)());
  if (!h) return base::Error("module `net` could not start a SHA-256 digest");
  return std::unique_ptr<Sha256>(h);
}

}  // namespace kavrin::net
