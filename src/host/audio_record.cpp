// The --audio recorder shared by every back-end: speaker changes are kept
// with their time on the modelled clock, and the WAV file is written from
// them at the end, so a run in a window or a terminal records exactly what
// a headless one does.
#include "host/audio_record.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/output_file.h"
#include "pc/machine.h"

namespace {

constexpr int AUDIO_SAMPLE_RATE = 44100;
constexpr int16_t AUDIO_AMPLITUDE = 8000;  // about a quarter of full scale
constexpr int AUDIO_MAX_EVENTS = 65536;
constexpr double AUDIO_MAX_SECONDS = 3600.0;

struct SpeakerEvent {
    double seconds;
    double frequency_hz;  // 0 while the speaker is off
};

// No initialisers beyond zero: the event table stays untouched until used.
struct RecorderState {
    const char* path = nullptr;  // null: not recording
    SpeakerEvent events[AUDIO_MAX_EVENTS];
    int event_count = 0;
};

RecorderState recorder;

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
void write_wav(const char* path) {
    double seconds = machine_seconds();
    if (seconds > AUDIO_MAX_SECONDS) seconds = AUDIO_MAX_SECONDS;
    uint32_t samples = static_cast<uint32_t>(seconds * AUDIO_SAMPLE_RATE) + 1;
    OutputFile output;
    FILE* file = output_open(&output, path);
    if (!file) {
        output_report_failure(path, errno);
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
        while (event < recorder.event_count && recorder.events[event].seconds <= t) {
            double next = recorder.events[event].frequency_hz;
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
            // A write that failed stops the file; the commit says why.
            if (std::fwrite(block, 1, block_bytes, file) != block_bytes) break;
            block_bytes = 0;
        }
    }
    std::fwrite(block, 1, block_bytes, file);
    if (!output_commit(&output, true)) output_report_failure(path, errno);
}

}  // namespace

void audio_record_start(const char* path) {
    recorder.path = path;
    recorder.event_count = 0;
}

void audio_record_speaker(bool on, double frequency_hz) {
    if (!recorder.path || recorder.event_count >= AUDIO_MAX_EVENTS) return;
    SpeakerEvent& event = recorder.events[recorder.event_count++];
    event.seconds = machine_seconds();
    event.frequency_hz = on ? frequency_hz : 0.0;
}

void audio_record_finish() {
    const char* path = recorder.path;
    recorder.path = nullptr;
    if (path) write_wav(path);
}
