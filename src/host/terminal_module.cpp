// The terminal module's entry: what the program file looks up after opening it.
#include "host/backend.h"

extern "C" __attribute__((visibility("default")))
const BackendModule kolvix_backend_module = {BACKEND_MODULE_INTERFACE, nullptr, terminal_open};
