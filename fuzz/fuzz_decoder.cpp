// libFuzzer target over the block parser and the LZW decoder: each input is
// a picture file, run through show_picture as fuzz_picture runs it, but the
// decoder's rows go to a row sink that only keeps them, and every image's
// raster data is decoded once more by a plain decoder that must agree. With
// no drawing, an input costs little more than its decoding, so the decoder's
// deep states (full tables, long chains, damaged codes) come far sooner.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_check.h"
#include "fuzz/fuzz_machine.h"
#include "shared/shared_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder_check_start(data, size);
    // The row sink never polls the keyboard: its budget of indices bounds the
    // work. Rows reach it as the decoder hands them on, so the colours stay
    // plain: nearest and dithered colours hold rows back until they are counted.
    FuzzSettings settings = fuzz_settings_for(data, size);
    settings.colours = COLOURS_PLAIN;
    fuzz_show_picture(data, size, settings, INT32_MAX);
    return 0;
}
