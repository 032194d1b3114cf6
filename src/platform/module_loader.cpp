#include "platform/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/env.h"
#include "platform/env_knobs.h"

namespace kavrin::platform {

namespace {
std::mutex g_mu;
std::map<std::string, Module, std::less<>> g_loaded;
}  // namespace

base::Result<Module> load_module(std::string_view name) {
  std::lock_guard lk(g_mu);
  if (auto it = g_loaded.find(name); it != g_loaded.end()) return it->second;
  std::filesystem::path dir = executable_dir();
  if (auto d = env_var(kModuleDir); d && !d->empty()) dir = *d;
  std::string file = "libkavrin-" + std::string(name) + ".so";
  std::filesystem::path path = dir / file;
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    return base::Error("module `" + std::string(name) + "` could not be loaded from " +
                       path.string() + ": " + (why ? why : "unknown error"));
  }
  Module m{h, std::string(name), path.string()};
  g_loaded.emplace(std::string(name), m);
  return m;
}

base::Result<void*> module_symbol(const Module& module, std::string_view symbol) {
  ::dlerror();
  void* p = ::dlsym(module.handle, std::string(symbol).c_str());
  if (!p) {
    return base::Error("module `" + module.name + "` has no entry point `" + std::string(symbol) +
                       "`");
  }
  return p;
}

bool module_loaded(std::string_view name) {
  std::lock_guard lk(g_mu);
  return g_loaded.find(name) != g_loaded.end();
}

}  // namespace kavrin::platform
