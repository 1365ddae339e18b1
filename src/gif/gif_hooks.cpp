// The program's own calls as the hooks' defaults.
#include "gif/gif_hooks.h"

#include "display/mode_select.h"
#include "display/palette.h"
#include "display/plot.h"
#include "gif/lzw.h"

static constexpr GifHooks PROGRAM_HOOKS = {select_video_mode, map_palette, fill_background, decode_lzw_image,
                                           place_row};

GifHooks gif_hooks = PROGRAM_HOOKS;

void reset_gif_hooks() { gif_hooks = PROGRAM_HOOKS; }
