// What the net module (libkavrin-net.so) exports: `kavrin_module_net()` returns the
// HttpClient implemented on libcurl, `kavrin_module_net_sha256()` a new Sha256 (net/digest.h).
// The request it receives has its proxy already resolved (ProxyMode::Explicit or None).
// The module links no copy of base, platform or net: it calls the program's own, which every
// program that can load it exports (cmake/module_host.list).
#pragma once

#include "net/http.h"

namespace kavrin::net {

// Raise it with every change to HttpClient, HttpResponse, HttpRequest, Sha256 or the functions
// the module calls back (http.cpp keeps them linked).
inline constexpr int kNetInterfaceVersion = 2;

}  // namespace kavrin::net

extern "C" void* kavrin_module_net();
