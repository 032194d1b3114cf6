// Loads project-built modules on first use, so heavy libraries (libcurl, Qt, X11, tesseract) cost
// nothing to commands that never use them. The `kavrin` executable carries its modules inside
// itself, so that one file is the whole install and an upgrade replaces everything at once; a
// program that carries none (a test) loads lib kavrin-<name>.so from its own directory.
// KAVRIN_MODULE_DIR, when set, names a directory to load every module from instead; it must be an
// absolute path (a relative one would name a folder of the work dir, a repository's).
// Modules link no copy of base, platform or net: they call the executable's.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Handle of a loaded module; modules stay loaded for the life of the process.
struct Module {
  void* handle = nullptr;
  std::string name;
  std::string origin;  // the file it came from, or "the kavrin executable"
};

// Loads (once) the module `name` and checks that it was built for `interface_version` (what it
// declares with KAVRIN_MODULE_INTERFACE). A missing module, or one of another build, is an error
// naming it and where it came from, and saying to reinstall.
base::Result<Module> load_module(std::string_view name, int interface_version);

// Looks up a symbol of a loaded module.
base::Result<void*> module_symbol(const Module& module, std::string_view symbol);

// Each module exports `extern "C" void* kavrin_module_<name>()` returning its interface.
template <class Interface>
base::Result<Interface*> load_module_interface(std::string_view name, int interface_version) {
  auto m = load_module(name, interface_version);
  if (!m.ok()) return std::move(m).error();
  auto sym = module_symbol(*m, "kavrin_module_" + std::string(name));
  if (!sym.ok()) return std::move(sym).error();
  using Factory = void* (*)();
  auto* iface = static_cast<Interface*>(reinterpret_cast<Factory>(*sym)());
  if (!iface) return base::Error("module `" + std::string(name) + "` gave no interface");
  return iface;
}

// The interface of module `name`, loaded by the first call that succeeds and returned at once by
// every later one; a failed load is tried again on the next call. One slot per interface type.
template <class Interface>
base::Result<Interface*> module_once(std::string_view name, int interface_version) {
  static std::mutex mu;
  static Interface* iface = nullptr;
  std::lock_guard lk(mu);
  if (iface) return iface;
  auto r = load_module_interface<Interface>(name, interface_version);
  if (!r.ok()) return std::move(r).error();
  iface = *r;
  return iface;
}

// Whether a module is already loaded in this process (for start-up cost checks).
bool module_loaded(std::string_view name);

}  // namespace kavrin::platform
