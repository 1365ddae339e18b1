// The records that several subsystems read: the display choice, colour
// thresholds and program options (set by the options code), the two GIF
// descriptors, the colour map and the decoder's results (set by the block
// parser). Each instance is defined by its owner; this header lets the
// lower subsystems read them without depending on the code above them.
#pragma once

#include <cstdint>

enum DisplayType : int16_t {
    DT_PRESET = -3,
    DT_USER_MODE = -2,
    DT_EGA_350 = -1,
    DT_AUTO = 0,
    DT_MODE_26 = 1,
    DT_MODE_25 = 2,
    DT_EXT_480 = 3,
    DT_MODE_73 = 4,
    DT_MODE_79 = 5,
    DT_MODE_7B = 6,
    DT_MODE_50 = 7,
};

// Three ascending thresholds per channel: [0] first, [1] second, [2] third.
struct ColourThresholds {
    int16_t red[3] = {35, 110, 200};
    int16_t green[3] = {35, 110, 200};
    int16_t blue[3] = {35, 110, 200};
};

// How colour maps become palette registers: by the thresholds (plain), or
// the registers chosen for the picture with each index in its nearest one,
// or those mixed by a pattern.
enum ColourChoice : int16_t { COLOURS_PLAIN = 0, COLOURS_NEAREST = 1, COLOURS_DITHER = 2 };

struct ProgramOptions {
    int16_t display_type = DT_AUTO;
    int16_t user_mode = 0;
    ColourThresholds thresholds;
    int16_t overwrite = 0;
    // Not an option: the machine's GIF89a setting, taken once at start-up.
    // With it the signature "GIF89a" is accepted too and a graphic control
    // extension's transparent index is not drawn.
    bool gif89a = false;
    // Not an option either: the machine's animation setting, taken once at
    // start-up. With it (and GIF89a), an animation loops as its file says.
    bool animation_loops = false;
    // Not an option either: the machine's colours setting, a ColourChoice.
    int16_t colours = COLOURS_PLAIN;
};

// Defined with the options code.
extern ProgramOptions program_options;

enum DecodeResult : int16_t {
    DR_OK = 0,
    DR_END_OF_FILE = -1,
    DR_BAD_IMAGE = -2,
    DR_ABORTED = -4,
    DR_NO_MEMORY = -10,
    DR_BAD_CODE_SIZE = -20,
};

// The 13-byte header as read: signature 0-5, width 6-7, height 8-9 (little
// endian), flags 10, background index 11, reserved 12.
struct ScreenDescriptor {
    uint8_t bytes[13] = {};
};

// The 9 bytes after an image introducer: left 0-1, top 2-3, width 4-5,
// height 6-7, flags 8.
struct ImageDescriptor {
    uint8_t bytes[9] = {};
};

constexpr int COLOUR_MAP_MAX_ENTRIES = 256;

struct ColourMap {
    int16_t entry_count = 0;     // entries mapped: the screen's count, or a larger local map's
    uint8_t* entries = nullptr;  // COLOUR_MAP_MAX_ENTRIES * 3 bytes: red, green, blue
};

constexpr uint8_t GIF_IMAGE_INTERLACED = 0x40;
constexpr uint8_t GIF_MAP_PRESENT = 0x80;
constexpr uint8_t GIF_IMAGE_RESERVED = 0x38;

// Defined with the block parser.
extern ScreenDescriptor screen_descriptor;
extern ImageDescriptor image_descriptor;
extern ColourMap colour_map;

inline uint16_t gif_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t sd_width(const ScreenDescriptor& d) { return gif_u16(d.bytes + 6); }
inline uint16_t sd_height(const ScreenDescriptor& d) { return gif_u16(d.bytes + 8); }
inline uint8_t sd_flags(const ScreenDescriptor& d) { return d.bytes[10]; }
inline uint8_t sd_background(const ScreenDescriptor& d) { return d.bytes[11]; }
inline uint16_t id_left(const ImageDescriptor& d) { return gif_u16(d.bytes + 0); }
inline uint16_t id_top(const ImageDescriptor& d) { return gif_u16(d.bytes + 2); }
inline uint16_t id_width(const ImageDescriptor& d) { return gif_u16(d.bytes + 4); }
inline uint16_t id_height(const ImageDescriptor& d) { return gif_u16(d.bytes + 6); }
inline uint8_t id_flags(const ImageDescriptor& d) { return d.bytes[8]; }
