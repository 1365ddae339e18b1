// What the fuzz targets share: the settings an input chooses for itself,
// and one picture file shown on a model PC brought back to power-on state.
#pragma once

#include <cstddef>
#include <cstdint>

// Inputs shown a second time with the plain placement: one in this many
// (the second showing costs about as much as the first).
constexpr uint32_t CHECK_PLACEMENT_ONE_IN = 4;

struct FuzzSettings {
    int16_t display_type;  // a DisplayType, as the options would set it
    bool gif89a;           // the machine's GIF89a setting (the host's --gif89a)
    int16_t overwrite;     // the overwrite option
    uint8_t view_scan;     // a panning key typed first in the view (its scan code), or 0
    bool animation_loops;  // the machine's animation setting: animations loop as in a window
    bool check_placement;  // fuzz_picture: the input is shown again with the plain placement
    int16_t colours;       // the machine's colours setting (the host's --colours), a ColourChoice
};

// A choice that follows the input, so that a fault reproduces from its file
// alone: the display types (every geometry: 640, 800 and 912 pixel rows, the
// preset mode, enlarged small pictures), GIF89a on three times in four,
// overwrite, a panning key or none, animations that loop one time in two,
// the placement check one time in CHECK_PLACEMENT_ONE_IN, and nearest or
// dithered colours one time in four each.
FuzzSettings fuzz_settings_for(const uint8_t* data, size_t size);

enum FuzzEnd { FUZZ_RETURNED, FUZZ_EXITED, FUZZ_BROKEN };

// Runs show_picture over the bytes as a file, on a machine and a program
// freshly reset, with the settings made as the options and the host would
// make them. Esc is typed, and read, at the row end where the rows drawn
// have had `pixel_budget` screen pixels (each row's blocks counted whole,
// wherever they land): screen work per input stays bounded whatever the
// file says, and the input is ended as a person would end it, at the same
// row however the drawing is done. A single row of large blocks that goes
// on for more than a few milliseconds gets the break. Waits on the clock
// (an animation's delays and the passes of one that loops) end with Esc
// once they have read the clock a few thousand times. The view gets the
// panning key, then "q"; a view that asks for more keys is a hang and gets
// the break. Returns how the run ended: an exit or a break inside the
// program comes back here, with what the program held released.
FuzzEnd fuzz_show_picture(const uint8_t* data, size_t size, const FuzzSettings& settings, int32_t pixel_budget);

// Called before and after every decode_lzw_image the parser makes (the
// machine takes the parser's decode hook); null for none.
struct FuzzDecoderWatch {
    void (*before)(uint16_t row_length);
    void (*after)(uint16_t row_length, int16_t result);
};
void fuzz_watch_decoder(const FuzzDecoderWatch& watch);
