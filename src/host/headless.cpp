// The headless back-end: no display, the --keys script as the only keyboard,
// snapshots at every wait for a key, the speaker recorded to a WAV file.
// Time is virtual: a wait on the clock costs nothing.
#include "host/audio_record.h"
#include "host/backend.h"
#include "host/key_script.h"
#include "host/snapshot.h"
#include "pc/machine.h"

namespace {

void headless_key_wait() {
    snapshot_take();
    // The script is the only keyboard, so a run whose keys are used up ends.
    if (!script_type_next()) machine_raise_break();
}

}  // namespace

bool headless_open(const HostOptions& options) {
    audio_record_start(options.audio_path);
    snapshot_configure(options.snapshot_prefix);
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = headless_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = nullptr;
    hooks.speaker = audio_record_speaker;
    hooks.shutdown = audio_record_finish;
    machine_set_hooks(hooks);
    machine_set_virtual_time(true);
    return true;
}
