// Opening the window, terminal and sound modules: beside the program file
// (the build tree), at the installed place relative to it (an installed
// tree, also one staged with DESTDIR), then at the installed place itself.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/backend.h"

#ifndef KOLVIX_MODULE_DIR
#define KOLVIX_MODULE_DIR "/usr/local/lib/kolvix"
#endif
#ifndef KOLVIX_MODULE_RELATIVE_DIR
#define KOLVIX_MODULE_RELATIVE_DIR "../lib/kolvix"
#endif

namespace {

enum ModuleIndex : int { MODULE_WINDOW, MODULE_TERMINAL, MODULE_SPEAKER, MODULE_COUNT };
const char* const MODULE_FILES[MODULE_COUNT] = {"kolvix-window.so", "kolvix-terminal.so", "kolvix-speaker.so"};

struct ModuleState {
    bool tried = false;
    const void* entry = nullptr;  // the module's exported record
    char reason[2 * PATH_MAX + 200] = "";
};

ModuleState modules[MODULE_COUNT];

// The directory of the program file, with its trailing "/"; empty when unknown.
void program_directory(char* out, size_t size) {
    out[0] = '\0';
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (!slash) return;
    slash[1] = '\0';
    std::snprintf(out, size, "%s", path);
}

// The record a module exports, as this program file expects it: made by the
// same build (its interface number) and complete.
bool entry_fits(ModuleIndex index, const void* entry) {
    if (!entry) return false;
    if (index == MODULE_SPEAKER) {
        const auto* speaker = static_cast<const SpeakerModule*>(entry);
        return speaker->interface == SPEAKER_MODULE_INTERFACE && speaker->open && speaker->set && speaker->close;
    }
    const auto* backend = static_cast<const BackendModule*>(entry);
    return backend->interface == BACKEND_MODULE_INTERFACE && backend->open;
}

// Opens one candidate; on failure keeps dlopen's reason when the file is there.
const void* open_candidate(const char* path, ModuleIndex index, ModuleState* state) {
    if (access(path, F_OK) != 0) return nullptr;
    // Every symbol now: a module that does not fit this program file fails
    // here, not in the middle of a run.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        std::snprintf(state->reason, sizeof state->reason, "%.*s", PATH_MAX + 100, why ? why : path);
        return nullptr;
    }
    const void* entry = dlsym(handle, index == MODULE_SPEAKER ? SPEAKER_MODULE_SYMBOL : BACKEND_MODULE_SYMBOL);
    if (!entry_fits(index, entry)) {
        std::snprintf(state->reason, sizeof state->reason, "%.*s belongs to another build of kolvix", PATH_MAX, path);
        dlclose(handle);
        return nullptr;
    }
    // Never closed: the module's threads and exit handlers live to the end.
    return entry;
}

const void* open_module(ModuleIndex index, char* error, int error_size) {
    ModuleState& state = modules[index];
    const char* file = MODULE_FILES[index];
    if (!state.tried) {
        state.tried = true;
        char directory[PATH_MAX];
        program_directory(directory, sizeof directory);
        char candidates[3][PATH_MAX];
        int count = 0;
        if (directory[0] != '\0') {
            std::snprintf(candidates[count++], sizeof candidates[0], "%s%s", directory, file);
            std::snprintf(candidates[count++], sizeof candidates[0], "%s%s/%s", directory, KOLVIX_MODULE_RELATIVE_DIR,
                          file);
        }
        std::snprintf(candidates[count++], sizeof candidates[0], "%s/%s", KOLVIX_MODULE_DIR, file);
        for (int i = 0; i < count && !state.entry; ++i) state.entry = open_candidate(candidates[i], index, &state);
        if (!state.entry && state.reason[0] == '\0') {
            std::snprintf(state.reason, sizeof state.reason, "%s not found beside the program or in %s", file,
                          KOLVIX_MODULE_DIR);
        }
    }
    if (!state.entry) std::snprintf(error, static_cast<size_t>(error_size), "%s", state.reason);
    return state.entry;
}

}  // namespace

const BackendModule* backend_module(BackendKind kind, char* error, int error_size) {
    return static_cast<const BackendModule*>(
        open_module(kind == BACKEND_TERMINAL ? MODULE_TERMINAL : MODULE_WINDOW, error, error_size));
}

const SpeakerModule* speaker_module(char* error, int error_size) {
    return static_cast<const SpeakerModule*>(open_module(MODULE_SPEAKER, error, error_size));
}
