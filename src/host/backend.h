// The three back-ends that show the modelled PC. Each installs its hooks
// with machine_set_hooks; all read the same scan-out, and all record the
// speaker for --audio with the one recorder (audio_record.h).
#pragma once

#include <cstdint>

#include "host/host_options.h"

// Each returns false (with a message on standard error) when it cannot run.
bool headless_open(const HostOptions& options);
bool window_open(const HostOptions& options);
bool terminal_open(const HostOptions& options);
// auto: true when a display is reachable and SDL opens it.
bool window_available();

// ---- Modules ------------------------------------------------------------------
// The window and the terminal are shared objects opened only when chosen,
// so that a headless run never loads SDL or libchafa. Each exports one
// BackendModule under the name BACKEND_MODULE_SYMBOL.
struct BackendModule {
    uint32_t interface;   // BACKEND_MODULE_INTERFACE of the build that made it
    bool (*available)();  // null: always worth trying
    bool (*open)(const HostOptions& options);
};
#define BACKEND_MODULE_SYMBOL "kolvix_backend_module"
// Changes with the module interface and with the options record it reads.
constexpr uint32_t BACKEND_MODULE_INTERFACE = 0x4B560000u + static_cast<uint32_t>(sizeof(HostOptions) & 0xFFFF);

enum BackendKind : int { BACKEND_WINDOW = 0, BACKEND_TERMINAL = 1 };

// Opens the module of kind (once), beside the program file or where it was
// installed. Null with a one-line reason in error when it cannot be used.
const BackendModule* backend_module(BackendKind kind, char* error, int error_size);

// ---- The speaker's sound module ------------------------------------------------
// The terminal plays the speaker through SDL's audio from a module of its
// own, opened when the speaker first sounds: a terminal run that makes no
// sound never loads SDL. (The window has SDL already and plays it itself.)
struct SpeakerModule {
    uint32_t interface;  // SPEAKER_MODULE_INTERFACE of the build that made it
    bool (*open)();      // the sound device; false, silently, when there is none
    void (*set)(bool on, double frequency_hz);
    void (*close)();  // lets the last tone fade out, then closes the device
};
#define SPEAKER_MODULE_SYMBOL "kolvix_speaker_module"
constexpr uint32_t SPEAKER_MODULE_INTERFACE = 0x4B530001u;

// Opens the sound module (once), where the back-end modules are looked for.
// Null with a one-line reason in error when it cannot be used.
const SpeakerModule* speaker_module(char* error, int error_size);
