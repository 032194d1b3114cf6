#include "platform/module_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/path_text.h"
#include "platform/embedded_modules.h"
#include "platform/env.h"
#include "platform/env_knobs.h"

namespace kavrin::platform {

namespace {

std::mutex g_modules_mu;
std::map<std::string, Module, std::less<>> g_loaded_modules;

const char* const kReinstall = "; reinstall kavrin";

const KavrinEmbeddedModule* embedded_module(std::string_view name) {
  if (!kavrin_embedded_modules) return nullptr;
  for (const KavrinEmbeddedModule* m = kavrin_embedded_modules; m->name; ++m)
    if (name == m->name) return m;
  return nullptr;
}

std::string dl_error() {
  const char* why = ::dlerror();
  return why ? why : "unknown error";
}

// The dynamic loader takes files only: the module's bytes go into an anonymous memory file that
// is opened through its /proc/self/fd name. The descriptor stays open for the life of the
// process: the loader knows a library by its name, and a name reused by the next module (a
// closed descriptor's number) would hand back the first module.
// `size_limited` is set when the file-size limit stopped the copy: reinstalling would not help.
base::Result<void*> open_embedded(std::string_view name, const KavrinEmbeddedModule& m,
                                  bool& size_limited) {
  std::string label = "kavrin-" + std::string(name);
  int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
  if (fd < 0) return base::Error(std::string("memfd_create: ") + std::strerror(errno));
  const unsigned char* p = m.begin;
  while (p < m.end) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(m.end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The memory file counts against the file-size limit like any other file.
      size_limited = errno == EFBIG;
      std::string why = size_limited ? "the file-size limit (ulimit -f) is below the module's size"
                                     : std::string("write: ") + std::strerror(errno);
      ::close(fd);
      return base::Error(why);
    }
    p += n;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::string why = dl_error();
    ::close(fd);
    return base::Error(why);
  }
  return h;
}

// The version check comes before the entry point is ever called.
base::Result<void> check_interface(void* handle, std::string_view name, const std::string& origin,
                                   int wanted) {
  std::string symbol = "kavrin_module_" + std::string(name) + "_interface";
  ::dlerror();
  auto* version = reinterpret_cast<int (*)()>(::dlsym(handle, symbol.c_str()));
  std::string prefix = "module `" + std::string(name) + "` (" + origin + ") is from another build";
  if (!version) return base::Error(prefix + ": it declares no interface version" + kReinstall);
  int got = version();
  if (got != wanted) {
    return base::Error(prefix + " (interface version " + std::to_string(got) +
                       ", this kavrin needs " + std::to_string(wanted) + ")" + kReinstall);
  }
  return base::ok();
}

}  // namespace

base::Result<Module> load_module(std::string_view name, int interface_version) {
  std::lock_guard lk(g_modules_mu);
  if (auto it = g_loaded_modules.find(name); it != g_loaded_modules.end()) return it->second;
  auto override_dir = env_module_dir();
  if (!override_dir.ok()) {
    return base::Error("module `" + std::string(name) +
                       "` could not be loaded: " + override_dir.error().message());
  }
  const KavrinEmbeddedModule* inside = *override_dir ? nullptr : embedded_module(name);
  std::string origin;
  void* h = nullptr;
  if (inside) {
    origin = "inside the kavrin executable";
    bool limited = false;
    auto opened = open_embedded(name, *inside, limited);
    if (!opened.ok()) {
      return base::Error("module `" + std::string(name) + "` could not be loaded from " + origin +
                         ": " + opened.error().message() + (limited ? "" : kReinstall));
    }
    h = *opened;
  } else {
    std::filesystem::path dir = override_dir->value_or(executable_dir());
    origin = base::path_text(dir / base::path_from_text("libkavrin-" + std::string(name) + ".so"));
    h = ::dlopen(origin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      return base::Error("module `" + std::string(name) + "` could not be loaded from " + origin +
                         ": " + dl_error() + kReinstall);
    }
  }
  if (auto checked = check_interface(h, name, origin, interface_version); !checked.ok()) {
    ::dlclose(h);
    return std::move(checked).error();
  }
  Module m{h, std::string(name), origin};
  g_loaded_modules.emplace(std::string(name), m);
  return m;
}

base::Result<void*> module_symbol(const Module& module, std::string_view symbol) {
  ::dlerror();
  void* p = ::dlsym(module.handle, std::string(symbol).c_str());
  if (!p) {
    return base::Error("module `" + module.name + "` has no entry point `" + std::string(symbol) +
                       "`" + kReinstall);
  }
  return p;
}

bool module_loaded(std::string_view name) {
  std::lock_guard lk(g_modules_mu);
  return g_loaded_modules.find(name) != g_loaded_modules.end();
}

}  // namespace kavrin::platform
