// libFuzzer target over the whole picture path on the model PC: each input
// is a picture file, run through show_picture: header and signature, block
// parser, LZW decoder, mode selection, palette, pixel placement into the
// modelled EGA and the view. One input in four is shown a second time with
// a plain placement of the same rows, which must leave the same machine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_machine.h"
#include "fuzz/placement_check.h"
#include "gif/gif_hooks.h"

namespace {

// Screen pixels of the rows drawn before Esc is typed: about fifty rows of
// a 640-pixel screen, or one row of large blocks. Every part of placement
// is reached within them (the file's own offsets put rows anywhere in video
// memory), and the inputs run at some 4,000 a second on one core under the
// sanitizers; twice the budget costs a third of them for little more coverage.
constexpr int32_t PIXEL_BUDGET = 32768;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSettings settings = fuzz_settings_for(data, size);
    gif_hooks.place_row = placement_place_row;
    placement_use_plain(false);
    // A picture given up with the break ends at no set place, and one with
    // no rows placed has nothing to compare.
    if (fuzz_show_picture(data, size, settings, PIXEL_BUDGET) != FUZZ_RETURNED) return 0;
    if (!settings.check_placement || !placement_placed_any()) return 0;
    placement_keep_result();
    placement_use_plain(true);
    const FuzzEnd end = fuzz_show_picture(data, size, settings, PIXEL_BUDGET);
    placement_use_plain(false);
    if (end != FUZZ_RETURNED) {
        std::fprintf(stderr, "fuzz_picture: the plain placement did not return (%d)\n", static_cast<int>(end));
        std::abort();
    }
    placement_compare_result();
    return 0;
}
