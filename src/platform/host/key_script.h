// The --keys script, shared by every back-end: typed-ahead keys go into the
// buffer as soon as the key before them was read; the others are typed when
// the program waits for a key.
#pragma once

#include "platform/host/host_options.h"

void script_start(const HostOptions& options);
// Hook for HostHooks::key_taken.
void script_key_taken();
// Types the next key, or raises the break for "break"; false when used up.
bool script_type_next();
bool script_used_up();
