// Disposal of an image: its rectangle in video memory, row by row and byte
// by byte, through the EGA's registers as any program would reach them.
#include "display/disposal.h"

#include "display/ega.h"
#include "display/palette.h"
#include "display/plot.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

static constexpr uint16_t EGA_SEQ_INDEX = 0x3C4;
static constexpr uint16_t EGA_SEQ_DATA = 0x3C5;
static constexpr uint8_t SEQ_MAP_MASK = 0x02;
static constexpr uint8_t GC_READ_MAP_SELECT = 0x04;
static constexpr uint8_t GC_MODE = 0x05;
static constexpr int EGA_PLANES = 4;
static constexpr int32_t LAST_COLUMN_16 = 32767;  // beyond it a block's column wraps

ScreenRectangle image_screen_rectangle() {
    const PlotState& s = plot_state;
    ScreenRectangle r;
    r.stride = static_cast<uint16_t>(s.screen_width / 8);
    const int32_t width = id_width(image_descriptor), height = id_height(image_descriptor);
    if (width == 0 || height == 0 || s.x_scale < 1 || s.y_scale < 1 || r.stride == 0) return r;
    const int32_t x_begin = int32_t{id_left(image_descriptor)} * s.x_scale;
    int32_t x_end = (int32_t{id_left(image_descriptor)} + width) * s.x_scale;
    if (x_end > LAST_COLUMN_16 + 1) x_end = LAST_COLUMN_16 + 1;
    if (x_end > s.screen_width) x_end = s.screen_width;
    if (x_begin >= x_end) return r;
    int32_t rows = height * s.y_scale;
    if (rows > disposal_max_rows(r.stride)) rows = disposal_max_rows(r.stride);
    // Rows as placement counts them: the image top times y_scale, in 16 bits.
    const uint32_t y_begin = static_cast<uint32_t>(id_top(image_descriptor)) * static_cast<uint32_t>(s.y_scale);
    r.first = static_cast<uint16_t>(y_begin * r.stride + static_cast<uint32_t>(x_begin >> 3));
    r.rows = rows;
    r.row_bytes = ((x_end - 1) >> 3) - (x_begin >> 3) + 1;
    r.first_mask = static_cast<uint8_t>(0xFF >> (x_begin & 7));
    r.last_mask = static_cast<uint8_t>(0xFF << (7 - ((x_end - 1) & 7)));
    if (r.row_bytes == 1) r.first_mask = r.last_mask = static_cast<uint8_t>(r.first_mask & r.last_mask);
    return r;
}

int32_t saved_rectangle_bytes(const ScreenRectangle& r) { return EGA_PLANES * r.rows * r.row_bytes; }

static uint8_t byte_mask(const ScreenRectangle& r, int32_t b) {
    if (b == 0) return r.first_mask;
    return b == r.row_bytes - 1 ? r.last_mask : 0xFF;
}

static void set_bit_mask(uint8_t mask) {
    pc_out8(EGA_GC_INDEX, GC_BIT_MASK);
    pc_out8(EGA_GC_DATA, mask);
}

void save_rectangle(const ScreenRectangle& r, uint8_t* to) {
    for (int plane = 0; plane < EGA_PLANES; ++plane) {
        pc_out8(EGA_GC_INDEX, GC_READ_MAP_SELECT);
        pc_out8(EGA_GC_DATA, static_cast<uint8_t>(plane));
        uint16_t row = r.first;
        for (int32_t y = 0; y < r.rows; ++y, row = static_cast<uint16_t>(row + r.stride)) {
            for (int32_t b = 0; b < r.row_bytes; ++b)
                *to++ = pc_peek8(EGA_GRAPHICS_SEGMENT, static_cast<uint16_t>(row + b));
        }
    }
    pc_out8(EGA_GC_INDEX, GC_READ_MAP_SELECT);
    pc_out8(EGA_GC_DATA, 0);
}

// Each row's bytes through the bit mask: the edge bytes are read first, so
// that the latches give the pixels beside the rectangle back unchanged. The
// value is from's next byte, or `value` when from is null.
static void write_rows(const ScreenRectangle& r, const uint8_t* from, uint8_t value) {
    uint16_t row = r.first;
    int16_t mask_set = -1;
    for (int32_t y = 0; y < r.rows; ++y, row = static_cast<uint16_t>(row + r.stride)) {
        for (int32_t b = 0; b < r.row_bytes; ++b) {
            const uint8_t mask = byte_mask(r, b);
            const uint16_t offset = static_cast<uint16_t>(row + b);
            if (mask != mask_set) {
                set_bit_mask(mask);
                mask_set = mask;
            }
            if (mask != 0xFF) (void)pc_peek8(EGA_GRAPHICS_SEGMENT, offset);
            pc_poke8(EGA_GRAPHICS_SEGMENT, offset, from != nullptr ? *from++ : value);
        }
    }
}

void restore_rectangle(const ScreenRectangle& r, const uint8_t* from) {
    // Write mode 0 with set/reset off: the processor's byte goes to the
    // planes the map mask enables, one plane at a time.
    pc_out8(EGA_GC_INDEX, GC_MODE);
    pc_out8(EGA_GC_DATA, 0);
    pc_out8(EGA_GC_INDEX, GC_ENABLE_SET_RESET);
    pc_out8(EGA_GC_DATA, 0);
    for (int plane = 0; plane < EGA_PLANES; ++plane) {
        pc_out8(EGA_SEQ_INDEX, SEQ_MAP_MASK);
        pc_out8(EGA_SEQ_DATA, static_cast<uint8_t>(1 << plane));
        write_rows(r, from + plane * r.rows * r.row_bytes, 0);
    }
    pc_out8(EGA_SEQ_INDEX, SEQ_MAP_MASK);
    pc_out8(EGA_SEQ_DATA, 0x0F);
    set_bit_mask(0xFF);
    // Set/reset is off now: placement loads its colour afresh.
    plot_state.loaded_colour = -1;
}

void fill_rectangle(const ScreenRectangle& r, uint8_t reg) {
    ega_select_colour(reg);
    plot_state.loaded_colour = reg;
    write_rows(r, nullptr, 0xFF);
    set_bit_mask(0xFF);
}

uint8_t background_register() {
    const PlotState& s = plot_state;
    if (s.fill_rows > 0) return static_cast<uint8_t>(s.fill_register);
    return register_map[sd_background(screen_descriptor) & 0x0F];
}
