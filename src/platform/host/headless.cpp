// The headless back-end: no display, the --keys script as the only keyboard,
// snapshots at every wait for a key, the speaker recorded to a WAV file.
// Time is virtual: a wait on the clock costs nothing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/host/backend.h"
#include "platform/host/key_script.h"
#include "platform/host/output_file.h"
#include "platform/host/snapshot.h"
#include "platform/machine.h"

namespace {

constexpr int AUDIO_SAMPLE_RATE = 44100;
constexpr int16_t AUDIO_AMPLITUDE = 8000;  // about a quarter of full scale
constexpr int AUDIO_MAX_EVENTS = 65536;
constexpr double AUDIO_MAX_SECONDS = 3600.0;

struct SpeakerEvent {
    double seconds;
    double frequency_hz;  // 0 while the speaker is off
};

struct HeadlessState {
    const char* audio_path = nullptr;
    SpeakerEvent events[AUDIO_MAX_EVENTS];
    int event_count = 0;
};

HeadlessState headless;

void headless_key_wait() {
    snapshot_take();
    // The script is the only keyboard, so a run whose keys are used up ends.
    if (!script_type_next()) machine_raise_break();
}

void headless_speaker(bool on, double frequency_hz) {
    if (!headless.audio_path || headless.event_count >= AUDIO_MAX_EVENTS) return;
    SpeakerEvent& event = headless.events[headless.event_count++];
    event.seconds = machine_seconds();
    event.frequency_hz = on ? frequency_hz : 0.0;
}

void put_le16(FILE* file, uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
}

void put_le32(FILE* file, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

// 16-bit mono PCM from the start of the machine to now: silence, and a square
// wave at the timer's frequency while the speaker sounds.
void write_wav() {
    double seconds = machine_seconds();
    if (seconds > AUDIO_MAX_SECONDS) seconds = AUDIO_MAX_SECONDS;
    uint32_t samples = static_cast<uint32_t>(seconds * AUDIO_SAMPLE_RATE) + 1;
    OutputFile output;
    FILE* file = output_open(&output, headless.audio_path);
    if (!file) {
        std::fprintf(stderr, "kolvix: cannot write %s: %s\n", headless.audio_path, std::strerror(errno));
        return;
    }
    uint32_t data_bytes = samples * 2;
    std::fwrite("RIFF", 1, 4, file);
    put_le32(file, 36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put_le32(file, 16);
    put_le16(file, 1);  // PCM
    put_le16(file, 1);  // mono
    put_le32(file, AUDIO_SAMPLE_RATE);
    put_le32(file, AUDIO_SAMPLE_RATE * 2);
    put_le16(file, 2);
    put_le16(file, 16);
    std::fwrite("data", 1, 4, file);
    put_le32(file, data_bytes);

    uint8_t block[4096 * 2];
    size_t block_bytes = 0;
    int event = 0;
    double frequency = 0.0;
    double phase = 0.0;  // in cycles, 0 to 1
    for (uint32_t i = 0; i < samples; i++) {
        double t = static_cast<double>(i) / AUDIO_SAMPLE_RATE;
        while (event < headless.event_count && headless.events[event].seconds <= t) {
            double next = headless.events[event].frequency_hz;
            if (frequency == 0.0 && next > 0.0) phase = 0.0;
            frequency = next;
            event++;
        }
        int16_t sample = 0;
        // Above half the sample rate a square wave only aliases; leave it silent.
        if (frequency > 0.0 && frequency < AUDIO_SAMPLE_RATE / 2) {
            sample = phase < 0.5 ? AUDIO_AMPLITUDE : static_cast<int16_t>(-AUDIO_AMPLITUDE);
            phase += frequency / AUDIO_SAMPLE_RATE;
            phase -= std::floor(phase);
        }
        block[block_bytes++] = static_cast<uint8_t>(static_cast<uint16_t>(sample));
        block[block_bytes++] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
        if (block_bytes == sizeof block) {
            std::fwrite(block, 1, block_bytes, file);
            block_bytes = 0;
        }
    }
    std::fwrite(block, 1, block_bytes, file);
    if (!output_commit(&output, true)) {
        std::fprintf(stderr, "kolvix: cannot write %s: %s\n", headless.audio_path, std::strerror(errno));
    }
}

void headless_shutdown() {
    if (headless.audio_path) write_wav();
}

}  // namespace

bool headless_open(const HostOptions& options) {
    headless.audio_path = options.audio_path;
    headless.event_count = 0;
    snapshot_configure(options.snapshot_prefix);
    script_start(options);
    HostHooks hooks{};
    hooks.key_wait = headless_key_wait;
    hooks.key_taken = script_key_taken;
    hooks.poll = nullptr;
    hooks.speaker = headless_speaker;
    hooks.shutdown = headless_shutdown;
    machine_set_hooks(hooks);
    machine_set_virtual_time(true);
    return true;
}
