// The speaker through SDL audio. The audio thread reads the speaker's state
// from two atomics, so setting it never waits for the device.
#include "host/sdl_speaker.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int AUDIO_RATE = 48000;
constexpr int AUDIO_BUFFER_SAMPLES = 512;
constexpr double AUDIO_VOLUME = 0.18 * 32767.0;
constexpr double AUDIO_RAMP_S = 0.004;  // soft start and stop: no clicks

struct SpeakerPlayer {
    SDL_AudioDeviceID device = 0;
    bool subsystem_up = false;
    std::atomic<bool> on{false};
    std::atomic<double> frequency_hz{0.0};
    std::atomic<bool> silent{true};  // the last buffer ended at zero amplitude
    // Touched by the audio thread only.
    double amplitude = 0.0;
    double phase = 0.0;  // in cycles, 0 to 1
};

SpeakerPlayer player;

void audio_callback(void*, Uint8* stream, int bytes) {
    int16_t* samples = reinterpret_cast<int16_t*>(stream);
    const int count = bytes / static_cast<int>(sizeof(int16_t));
    const double frequency = player.frequency_hz.load(std::memory_order_relaxed);
    const bool audible = player.on.load(std::memory_order_relaxed) && frequency > 0.0 && frequency < AUDIO_RATE / 2;
    const double target = audible ? AUDIO_VOLUME : 0.0;
    const double step = AUDIO_VOLUME / (AUDIO_RAMP_S * AUDIO_RATE);
    // While fading out after the stop the wave runs on at its last pitch.
    const double advance = frequency > 0.0 && frequency < AUDIO_RATE / 2 ? frequency / AUDIO_RATE : 0.0;
    for (int i = 0; i < count; ++i) {
        if (player.amplitude < target) {
            player.amplitude = player.amplitude + step > target ? target : player.amplitude + step;
        } else if (player.amplitude > target) {
            player.amplitude = player.amplitude - step < target ? target : player.amplitude - step;
        }
        if (player.amplitude == 0.0) {
            player.phase = 0.0;  // every tone starts the same way
            samples[i] = 0;
            continue;
        }
        samples[i] = static_cast<int16_t>(player.phase < 0.5 ? player.amplitude : -player.amplitude);
        player.phase += advance;
        player.phase -= std::floor(player.phase);
    }
    player.silent.store(player.amplitude == 0.0, std::memory_order_relaxed);
}

bool open_device() {
    // The program handles SIGINT and SIGTERM itself; SDL's events, which
    // come up with its audio, must not take them over.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    player.subsystem_up = true;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver && std::strcmp(driver, "dummy") == 0) return false;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = AUDIO_BUFFER_SAMPLES;
    want.callback = audio_callback;
    SDL_AudioSpec have;
    player.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (player.device == 0) return false;
    SDL_PauseAudioDevice(player.device, 0);
    return true;
}

void close_device() {
    if (player.device != 0) SDL_CloseAudioDevice(player.device);
    player.device = 0;
    if (player.subsystem_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    player.subsystem_up = false;
}

// Sound libraries report a missing sound card on standard error; without
// one there is simply no sound, so their complaints are kept off the screen.
struct QuietStderr {
    int saved = -1;
    QuietStderr() {
        std::fflush(stderr);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) return;
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0) dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

}  // namespace

bool sdl_speaker_open() {
    if (player.device != 0) return true;
    QuietStderr quiet;
    if (open_device()) return true;
    close_device();
    return false;
}

void sdl_speaker_set(bool on, double frequency_hz) {
    if (on) player.frequency_hz.store(frequency_hz, std::memory_order_relaxed);
    player.on.store(on, std::memory_order_relaxed);
}

void sdl_speaker_close() {
    if (player.device != 0) {
        // A tone that has just been stopped is still in the device's buffers:
        // let it fade out rather than cut it off with a click.
        player.on.store(false, std::memory_order_relaxed);
        const double buffer_s = static_cast<double>(AUDIO_BUFFER_SAMPLES) / AUDIO_RATE;
        for (int i = 0; i < 20 && !player.silent.load(std::memory_order_relaxed); ++i) SDL_Delay(5);
        SDL_Delay(static_cast<Uint32>(2000.0 * buffer_s) + 1);
    }
    QuietStderr quiet;
    close_device();
}
