// libFuzzer target over the whole picture path on the model PC: each input
// is a picture file, run through show_picture: header and signature, block
// parser, LZW decoder, mode selection, palette, pixel placement into the
// modelled EGA and the view.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"

namespace {

// Screen pixels drawn before Esc is typed: about fifty rows of a 640-pixel
// screen, or four large blocks. Every part of placement is reached within
// them (the file's own offsets put rows anywhere in video memory), and the
// inputs run at some 4,500 a second on one core under the sanitizers; twice
// the budget costs a third of them for little more coverage.
constexpr int32_t PIXEL_BUDGET = 32768;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_show_picture(data, size, fuzz_settings_for(data, size), PIXEL_BUDGET);
    return 0;
}
