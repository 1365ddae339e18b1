// The three back-ends that show the modelled PC. Each installs its hooks
// with machine_set_hooks; all read the same scan-out.
#pragma once

#include "platform/host/host_options.h"

// Each returns false (with a message on standard error) when it cannot run.
bool headless_open(const HostOptions& options);
bool window_open(const HostOptions& options);
bool terminal_open(const HostOptions& options);
// auto: true when a display is reachable and SDL opens it.
bool window_available();
