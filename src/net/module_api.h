// What the net module (libkavrin-net.so) exports: `kavrin_module_net()` returns the
// HttpClient implemented on libcurl. The request it receives has its proxy already resolved
// (ProxyMode::Explicit or None).
#pragma once

#include "net/http.h"

extern "C" void* kavrin_module_net();
