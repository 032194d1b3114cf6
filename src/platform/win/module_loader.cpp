#include "platform/module_loader.h"

#include <map>
#include <mutex>

#include "platform/env.h"
#include "platform/env_knobs.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

std::mutex g_module_mu;
std::map<std::string, Module, std::less<>> g_modules;

// The version check comes before the entry point is ever called.
base::Result<void> check_win_module_interface(HMODULE handle, std::string_view name,
                                              const std::string& origin, int wanted) {
  std::string symbol = "kavrin_module_" + std::string(name) + "_interface";
  auto* version = reinterpret_cast<int (*)()>(
      reinterpret_cast<void*>(::GetProcAddress(handle, symbol.c_str())));
  std::string prefix = "module `" + std::string(name) + "` (" + origin + ") is from another build";
  if (!version) return base::Error(prefix + ": it declares no interface version; reinstall kavrin");
  int got = version();
  if (got != wanted) {
    return base::Error(prefix + " (interface version " + std::to_string(got) +
                       ", this kavrin needs " + std::to_string(wanted) + "); reinstall kavrin");
  }
  return base::ok();
}

}  // namespace

// A module compiled into the executable (the WinHTTP client) is found in the executable's own
// export table; any other is kavrin-<name>.dll, loaded only from the executable's folder (or
// KAVRIN_MODULE_DIR, an absolute path) with its own dependencies from there and System32, never
// from PATH or the current directory. A module compiled in is of this very build; a DLL must say it
// is.
base::Result<Module> load_module(std::string_view name, int interface_version) {
  std::lock_guard lk(g_module_mu);
  if (auto it = g_modules.find(name); it != g_modules.end()) return it->second;
  std::string entry = "kavrin_module_" + std::string(name);
  HMODULE self = ::GetModuleHandleW(nullptr);
  if (::GetProcAddress(self, entry.c_str())) {
    Module m{reinterpret_cast<void*>(self), std::string(name), "the kavrin executable"};
    g_modules.emplace(std::string(name), m);
    return m;
  }
  auto override_dir = env_module_dir();
  if (!override_dir.ok()) {
    return base::Error("module `" + std::string(name) +
                       "` could not be loaded: " + override_dir.error().message());
  }
  std::filesystem::path dir = override_dir->value_or(executable_dir());
  std::filesystem::path path = dir / (L"kavrin-" + win::widen(name) + L".dll");
  HMODULE h = ::LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) {
    return base::Error("module `" + std::string(name) + "` could not be loaded from " +
                       win::narrow(path.wstring()) + ": " + win::error_text(::GetLastError()));
  }
  std::string origin = win::narrow(path.wstring());
  if (auto checked = check_win_module_interface(h, name, origin, interface_version);
      !checked.ok()) {
    ::FreeLibrary(h);
    return std::move(checked).error();
  }
  Module m{reinterpret_cast<void*>(h), std::string(name), origin};
  g_modules.emplace(std::string(name), m);
  return m;
}

base::Result<void*> module_symbol(const Module& module, std::string_view symbol) {
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(module.handle), std::string(symbol).c_str());
  if (!p)
    return base::Error("module `" + module.name + "` has no entry point `" + std::string(symbol) +
                       "`");
  return reinterpret_cast<void*>(p);
}

bool module_loaded(std::string_view name) {
  std::lock_guard lk(g_module_mu);
  return g_modules.find(name) != g_modules.end();
}

}  // namespace kavrin::platform
