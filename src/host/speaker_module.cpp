// The sound module's entry: the speaker through SDL's audio alone, for the
// terminal, which opens this module when the speaker first sounds.
#include <SDL.h>

#include "host/backend.h"
#include "host/sdl_speaker.h"

namespace {

void close_speaker() {
    sdl_speaker_close();
    SDL_Quit();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const SpeakerModule kolvix_speaker_module = {
    SPEAKER_MODULE_INTERFACE, sdl_speaker_open, sdl_speaker_set, close_speaker};
