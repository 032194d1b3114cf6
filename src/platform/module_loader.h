// Loads project-built modules (lib kavrin-<name>.so beside the executable) on first use, so
// heavy libraries (libcurl, Qt, X11, tesseract) cost nothing to commands that never use them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Handle of a loaded module; modules stay loaded for the life of the process.
struct Module {
  void* handle = nullptr;
  std::string name;
  std::string path;
};

// Loads (once) the module `name` from KAVRIN_MODULE_DIR when set, else from the executable's
// directory. A missing module is an error naming it and the path that was tried.
base::Result<Module> load_module(std::string_view name);

// Looks up a symbol of a loaded module.
base::Result<void*> module_symbol(const Module& module, std::string_view symbol);

// Each module exports `extern "C" void* kavrin_module_<name>()` returning its interface.
template <class Interface>
base::Result<Interface*> load_module_interface(std::string_view name) {
  auto m = load_module(name);
  if (!m.ok()) return std::move(m).error();
  auto sym = module_symbol(*m, "kavrin_module_" + std::string(name));
  if (!sym.ok()) return std::move(sym).error();
  using Factory = void* (*)();
  auto* iface = static_cast<Interface*>(reinterpret_cast<Factory>(*sym)());
  if (!iface) return base::Error("module `" + std::string(name) + "` gave no interface");
  return iface;
}

// Whether a module is already loaded in this process (for start-up cost checks).
bool module_loaded(std::string_view name);

}  // namespace kavrin::platform
