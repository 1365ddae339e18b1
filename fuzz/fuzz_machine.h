// What the fuzz targets share: the settings an input chooses for itself,
// and one picture file shown on a model PC brought back to power-on state.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzSettings {
    int16_t display_type;  // a DisplayType, as the options would set it
    bool gif89a;           // the machine's GIF89a setting (the host's --gif89a)
    int16_t overwrite;     // the overwrite option
    uint8_t view_scan;     // a panning key typed first in the view (its scan code), or 0
};

// A choice that follows the input, so that a fault reproduces from its file
// alone: the display types (every geometry: 640, 800 and 912 pixel rows, the
// preset mode, enlarged small pictures), GIF89a on three times in four,
// overwrite, and a panning key or none.
FuzzSettings fuzz_settings_for(const uint8_t* data, size_t size);

// Runs show_picture over the bytes as a file, on a machine and a program
// freshly reset, with the settings made as the options and the host would
// make them. Esc is typed once about `pixel_budget` screen pixels have been
// drawn, counted at the keyboard polls (every row end, and every 8192
// pixels of large blocks) from what the drawing since the last poll can
// have written, and the break comes after as many again: screen work per
// input stays bounded whatever the file says, and the input is ended as a
// person would end it. The view gets the panning key, then "q"; a view that
// asks for more keys is a hang and gets the break. An exit or a break
// inside the program comes back here, with what the program held released.
void fuzz_show_picture(const uint8_t* data, size_t size, const FuzzSettings& settings, int32_t pixel_budget);

// Called before and after every decode_lzw_image the parser makes (the
// targets link the decoder's entry wrapped); null for none.
struct FuzzDecoderWatch {
    void (*before)(uint16_t row_length);
    void (*after)(uint16_t row_length, int16_t result);
};
void fuzz_watch_decoder(const FuzzDecoderWatch& watch);
