// One picture from its open stream to the end of its view.
#include "driver/picture.h"

#include <cstring>

#include "display/palette.h"
#include "display/view.h"
#include "gif/animation.h"
#include "gif/gif_stream.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

char name_buffer[NAME_BUFFER_SIZE];
char path_buffer[PATH_BUFFER_SIZE];
FILE* picture_stream = nullptr;
static int16_t decode_result = DR_OK;

// Every message names one picture (name buffer) in the path buffer and
// keeps it whole.
static_assert(PATH_BUFFER_SIZE >= NAME_BUFFER_SIZE + 32, "messages must hold a whole picture name");

static const char GIF87A_SIGNATURE[] = "GIF87a";
static const char GIF89A_SIGNATURE[] = "GIF89a";
constexpr int SIGNATURE_BYTES = 6;
constexpr int HEADER_BYTES = 13;

void lower_case_ascii(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

bool show_picture() {
    input_buffer.file = picture_stream;
    reset_gif_input();
    for (int i = 0; i < HEADER_BYTES; ++i) screen_descriptor.bytes[i] = static_cast<uint8_t>(read_gif_byte() & 0xFF);
    // Left open on a wrong signature: the caller ends the program.
    const bool gif87a = std::memcmp(screen_descriptor.bytes, GIF87A_SIGNATURE, SIGNATURE_BYTES) == 0;
    const bool gif89a = std::memcmp(screen_descriptor.bytes, GIF89A_SIGNATURE, SIGNATURE_BYTES) == 0;
    if (!gif87a && !(gif89a && program_options.gif89a)) return false;
    registers_ran_out = false;
    const int16_t result = decode_gif_stream();
    decode_result = result;
    if (result >= DR_END_OF_FILE) {
        // An animation that loops plays on in its view until its count is
        // used up, or a key ends the view.
        begin_view();
        if (!play_animation_loops(result)) finish_view();
    }
    release_animation();
    dos_fclose(picture_stream);
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    return true;
}

int16_t last_decode_result() { return decode_result; }

void tell_of_gif89a(const char* name) {
    if (std::memcmp(screen_descriptor.bytes, GIF89A_SIGNATURE, SIGNATURE_BYTES) != 0) return;
    // Its own buffer: the callers' messages are being formed in the other two.
    static char line[PATH_BUFFER_SIZE + 64];
    std::snprintf(line, sizeof line, "kolvix: %s is a GIF89a file; --gif89a shows it", name);
    dos_write_stderr_line(line);
}

void tell_of_colours(const char* name) {
    if (!registers_ran_out || program_options.colours != COLOURS_PLAIN) return;
    static char line[PATH_BUFFER_SIZE + 96];
    std::snprintf(line, sizeof line, "kolvix: %s has more than 16 EGA colours; --colours=dither shows all its colours",
                  name);
    dos_write_stderr_line(line);
}

void reset_picture() {
    // A run ended by the break or an exit leaves its picture open.
    if (picture_stream) dos_fclose(picture_stream);
    picture_stream = nullptr;
    input_buffer.file = nullptr;
    reset_gif_input();
    decode_result = DR_OK;
}
