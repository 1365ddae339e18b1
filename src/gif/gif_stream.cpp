// GIF stream reader and block parser: bytes come from a 16 KB buffer,
// blocks are walked strictly forward, and each image's raster data goes to
// the LZW decoder.
#include "gif/gif_stream.h"

#include <cstdlib>
#include <cstring>

#include "display/colour_choice.h"
#include "display/mode_select.h"
#include "display/palette.h"
#include "display/plot.h"
#include "gif/animation.h"
#include "gif/gif_hooks.h"
#include "gif/lzw.h"
#include "gif/row_hold.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

InputBuffer input_buffer;
ScreenDescriptor screen_descriptor;
ImageDescriptor image_descriptor;
ColourMap colour_map;
void* (*gif_obtain)(size_t bytes) = std::malloc;

static_assert(GIF_INPUT_BUFFER_SIZE <= INT16_MAX, "the count of bytes left is 16-bit");

static constexpr int16_t BLOCK_EXTENSION = 0x21;
static constexpr int16_t BLOCK_IMAGE = 0x2C;
static constexpr int16_t BLOCK_TRAILER = 0x3B;

int16_t read_gif_byte_refilling() {
    InputBuffer& in = input_buffer;
    if (in.left <= 0) {
        in.left = 0;
        if (in.file == nullptr) return DR_END_OF_FILE;
        const size_t got = dos_fread(in.bytes, GIF_INPUT_BUFFER_SIZE, in.file);
        if (got == 0) return DR_END_OF_FILE;
        in.left = static_cast<int16_t>(got);
        in.position = 0;
    }
    --in.left;
    return in.bytes[in.position++];
}

int32_t read_gif_bytes(uint8_t* to, int32_t count) {
    InputBuffer& in = input_buffer;
    int32_t done = 0;
    while (done < count) {
        if (in.left <= 0) {
            // Refills the buffer as the byte-at-a-time read does.
            const int16_t b = read_gif_byte_refilling();
            if (b < 0) break;
            to[done++] = static_cast<uint8_t>(b);
            continue;
        }
        const int32_t n = count - done < in.left ? count - done : in.left;
        std::memcpy(to + done, in.bytes + in.position, static_cast<size_t>(n));
        in.position += n;
        in.left = static_cast<int16_t>(in.left - n);
        done += n;
    }
    return done;
}

int32_t skip_gif_bytes(int32_t count) {
    InputBuffer& in = input_buffer;
    int32_t done = 0;
    while (done < count) {
        if (in.left <= 0) {
            if (read_gif_byte_refilling() < 0) break;
            ++done;
            continue;
        }
        const int32_t n = count - done < in.left ? count - done : in.left;
        in.position += n;
        in.left = static_cast<int16_t>(in.left - n);
        done += n;
    }
    return done;
}

void reset_gif_input() { input_buffer.left = 0; }

// The storage holds the largest map there is, so that a local map larger
// than the screen's finds room; a map cannot outgrow it. The global map's
// copy lies right after it, in the same obtain.
constexpr size_t COLOUR_MAP_BYTES = COLOUR_MAP_MAX_ENTRIES * 3;

// The global map as read, for an image without a local map that follows
// one with a local map: the format gives such an image the global map's
// colours, and files of every common tool rely on it. Null where the
// storage could not be obtained.
static uint8_t* global_entries = nullptr;
// The map in force is an image's own.
static bool local_map_shown = false;

// What decode_gif_stream obtained, released (as on each of its returns).
static void release_picture_storage() {
    std::free(colour_map.entries);
    colour_map.entries = nullptr;
    global_entries = nullptr;
    release_row_hold();
}

static void release_colour_map() { release_picture_storage(); }

void reset_gif_stream() {
    release_picture_storage();
    colour_map.entry_count = 0;
}

// ---- Maps ----------------------------------------------------------------------

static int16_t map_size(uint8_t flags) { return static_cast<int16_t>(1 << ((flags & 7) + 1)); }

// A map now in force: mapped at once, or (choosing colours) once the rows
// of the next image have been counted.
static void map_read() {
    if (choosing_colours()) hold.map_waiting = true;
    else gif_hooks.map_palette();
}

// Reads count entries into the storage, or reads and drops them when there
// is none, so that the stream stays in step. The count mapped is the
// screen's, or the map's own where that is larger: a larger local map keeps
// all its colours, a smaller one leaves the entries above it as they were.
static void read_colour_map(int16_t count) {
    uint8_t* const entries = colour_map.entries;
    if (entries == nullptr) {
        skip_gif_bytes(count * 3);
        return;
    }
    // One run; past the end of the file entries read as 0xFF, as single
    // reads give -1.
    const int32_t got = read_gif_bytes(entries, count * 3);
    std::memset(entries + got, 0xFF, static_cast<size_t>(count * 3 - got));
    const int16_t screen_count = map_size(sd_flags(screen_descriptor));
    colour_map.entry_count = count > screen_count ? count : screen_count;
    map_read();
}

// The global map in force again, as it was read.
static void restore_global_map() {
    if (colour_map.entries == nullptr || global_entries == nullptr) return;
    std::memcpy(colour_map.entries, global_entries, COLOUR_MAP_BYTES);
    colour_map.entry_count = map_size(sd_flags(screen_descriptor));
    map_read();
}

static constexpr uint8_t EXTENSION_GRAPHIC_CONTROL = 0xF9;
static constexpr uint8_t EXTENSION_APPLICATION = 0xFF;
static constexpr uint8_t GRAPHIC_CONTROL_TRANSPARENT = 0x01;
static constexpr int16_t GRAPHIC_CONTROL_BYTES = 4;    // flags, delay (2), transparent index
static constexpr int16_t APPLICATION_NAME_BYTES = 11;  // identifier (8) and authentication code (3)
static constexpr int16_t LOOP_SUB_BLOCK_BYTES = 3;     // 1, then the count (2)

// The application extension's sub-blocks after its name: a loop
// extension's loop count is noted.
static void read_application(int16_t count) {
    bool loops = false;
    if (count == APPLICATION_NAME_BYTES) {
        uint8_t name[APPLICATION_NAME_BYTES];
        const int32_t got = read_gif_bytes(name, APPLICATION_NAME_BYTES);
        loops = got == APPLICATION_NAME_BYTES && (std::memcmp(name, "NETSCAPE2.0", APPLICATION_NAME_BYTES) == 0 ||
                                                  std::memcmp(name, "ANIMEXTS1.0", APPLICATION_NAME_BYTES) == 0);
        count = read_gif_byte();
    }
    while (count > 0) {
        if (loops && count >= LOOP_SUB_BLOCK_BYTES) {
            uint8_t loop[LOOP_SUB_BLOCK_BYTES];
            if (read_gif_bytes(loop, LOOP_SUB_BLOCK_BYTES) == LOOP_SUB_BLOCK_BYTES && loop[0] == 1)
                note_loop_count(static_cast<uint16_t>(loop[1] | loop[2] << 8));
            count = static_cast<int16_t>(count - LOOP_SUB_BLOCK_BYTES);
        }
        skip_gif_bytes(count);
        count = read_gif_byte();
    }
}

// Skips an extension up to and including its zero-length sub-block. With
// GIF89a on, a graphic control extension's transparent index, delay and
// disposal go to *control (one too short to hold them changes nothing), and
// a loop extension's count to the animation.
static void read_extension(GraphicControl* control) {
    const int16_t function = read_gif_byte();
    int16_t count = read_gif_byte();
    if (program_options.gif89a && function == EXTENSION_APPLICATION) {
        read_application(count);
        return;
    }
    if (program_options.gif89a && function == EXTENSION_GRAPHIC_CONTROL && count >= GRAPHIC_CONTROL_BYTES) {
        uint8_t fields[GRAPHIC_CONTROL_BYTES];
        if (read_gif_bytes(fields, GRAPHIC_CONTROL_BYTES) == GRAPHIC_CONTROL_BYTES) {
            control->given = true;
            control->transparent = (fields[0] & GRAPHIC_CONTROL_TRANSPARENT) ? fields[3] : -1;
            control->delay = gif_u16(fields + 1);
            control->disposal = static_cast<uint8_t>((fields[0] >> 2) & 7);
        }
        count = static_cast<int16_t>(count - GRAPHIC_CONTROL_BYTES);
        skip_gif_bytes(count);
        count = read_gif_byte();
    }
    while (count > 0) {
        skip_gif_bytes(count);
        count = read_gif_byte();
    }
}

// GIF89a gives image flags bit 5 to the sorted map; bits 3 and 4 stay reserved.
static constexpr uint8_t GIF89A_IMAGE_RESERVED = 0x18;

// One image block after its introducer, with what the graphic control
// extension before it gave; DR_OK to go on with the next block.
static int16_t read_image(const GraphicControl& control) {
    for (uint8_t& b : image_descriptor.bytes) b = static_cast<uint8_t>(read_gif_byte());
    const uint8_t flags = id_flags(image_descriptor);
    if (flags & (program_options.gif89a ? GIF89A_IMAGE_RESERVED : GIF_IMAGE_RESERVED)) return DR_BAD_IMAGE;
    // An animation's image waits for its turn before its colours come.
    const int16_t turn = before_image(control);
    if (turn != DR_OK) return turn;
    plot_state.transparent_index = control.transparent;
    hold.covered = false;
    // A local map is read at its own announced size, so the stream position
    // is right whatever the screen descriptor said.
    if (flags & GIF_MAP_PRESENT) {
        // The global map waiting for this image's rows is then never drawn
        // with: its run is made now, for the background alone.
        if (hold.map_waiting) {
            cover_once(share_drawn_unknown());
            std::memset(hold.counted, 0, sizeof hold.counted);
            run_waiting_map(true, true);
        }
        read_colour_map(map_size(flags));
        local_map_shown = true;
    } else if (local_map_shown) {
        local_map_shown = false;
        restore_global_map();
    }

    PlotState& s = plot_state;
    const uint16_t left = id_left(image_descriptor);
    const uint16_t top = id_top(image_descriptor);
    const uint16_t width = id_width(image_descriptor);
    s.right_limit = static_cast<int16_t>(left + width - 1);
    s.bottom_limit = static_cast<int16_t>(top + id_height(image_descriptor) - 1);
    s.current_column = static_cast<int16_t>(left);
    s.current_row = static_cast<int16_t>(top);
    s.interlace_pass = 0;

    prepare_image();
    int16_t result;
    if (hold.map_waiting && !colour_counts_matter()) {
        cover_once(share_drawn_unknown());
        run_waiting_map(false, true);
    }
    if (hold.map_waiting) {
        result = decode_held_image(width);
    } else {
        cover_once(share_drawn_unknown());
        result = gif_hooks.decode_image(width);
    }
    after_image(control, result);
    return result == DR_ABORTED ? DR_ABORTED : DR_OK;
}

// The end of the blocks: a map still waiting is run on its colours alone
// (and the fill made), then the storage goes.
static int16_t end_of_stream(int16_t result) {
    if (hold.map_waiting && result != DR_ABORTED) run_waiting_map(false, false);
    hold.map_waiting = hold.fill_waiting = false;
    release_colour_map();
    return result;
}

int16_t decode_gif_stream() {
    gif_hooks.select_video_mode();
    begin_animation_pass();
    start_colour_choice();
    hold.map_waiting = hold.fill_waiting = false;
    local_map_shown = false;

    const uint8_t flags = sd_flags(screen_descriptor);
    const int16_t count = map_size(flags);
    colour_map.entry_count = count;
    colour_map.entries = static_cast<uint8_t*>(gif_obtain(2 * COLOUR_MAP_BYTES));
    global_entries = nullptr;
    // Entries no map has filled are black rather than whatever the heap held.
    // Without storage the picture is still drawn, with the palette mapping
    // that is already in force.
    if (colour_map.entries != nullptr) {
        std::memset(colour_map.entries, 0, 2 * COLOUR_MAP_BYTES);
        global_entries = colour_map.entries + COLOUR_MAP_BYTES;
    }
    if (flags & GIF_MAP_PRESENT) {
        read_colour_map(count);
        if (global_entries != nullptr) std::memcpy(global_entries, colour_map.entries, COLOUR_MAP_BYTES);
    } else {
        global_entries = nullptr;
    }

    const uint8_t background = sd_background(screen_descriptor);
    if (program_options.display_type == DT_PRESET || background != 0) {
        if (hold.map_waiting) hold.fill_waiting = true;
        else gif_hooks.fill_background(background & 0x0F);
    }

    // A graphic control extension holds for the next image only.
    GraphicControl control;
    for (;;) {
        const int16_t block = read_gif_byte();
        switch (block) {
        case 0x00: break;
        case BLOCK_EXTENSION: read_extension(&control); break;
        case BLOCK_IMAGE: {
            const int16_t result = read_image(control);
            control = GraphicControl{};
            if (result != DR_OK) return end_of_stream(result);
            break;
        }
        case BLOCK_TRAILER: return end_of_stream(DR_OK);
        default: return end_of_stream(DR_END_OF_FILE);
        }
    }
}
