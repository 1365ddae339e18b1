// The --keys script, shared by every back-end: its list read into the host
// options, then typed. Typed-ahead keys go into the buffer as soon as the key
// before them was read; the others are typed when the program waits for a key.
#pragma once

#include "host/host_options.h"

// One key of --keys ("esc", "f1", "q", "+enter", "break"); false when unknown.
bool parse_script_key(const char* name, ScriptKey* key);
// The named keys of --keys ("pgup"), one by index from 0, null past the
// last, so that the documentation can be checked against them.
const char* script_key_name(int index);
// The comma-separated list of --keys into options->keys (replacing a list
// given before); false, with a one-line message in error, when a key is
// unknown or there are too many.
bool script_read_keys(const char* list, HostOptions* options, char* error, int error_size);

void script_start(const HostOptions& options);
// Hook for HostHooks::key_taken.
void script_key_taken();
// Types the next key, or raises the break for "break"; false when used up.
bool script_type_next();
bool script_used_up();
