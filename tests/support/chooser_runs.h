// The chooser of the built program, run headless: pictures told apart by
// colour, the runs and their snapshots, the list read back from a text
// snapshot, and the views the chooser must show.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/error_message.h"

// A 40 x 24 picture of stripes in one of seven colours that stay apart on
// the EGA (colour % 7), so that pictures are told apart on screen.
E2eGif picture(int colour);
// The program run headless in directory with the arguments.
E2eRun run_in(const std::string& directory, std::vector<std::string> arguments);
// --keys= with the names.
std::string keys(const std::vector<std::string>& names);
// The path of snapshot number of --snapshot=DIRECTORY/shot, "png" or "txt".
std::string shot(const std::string& directory, int number, const char* extension);

struct Listing {
    std::vector<std::string> names;  // in screen order
    int first_row = -1;
    int last_row = -1;
    size_t rows = 0;
};

// The names of the list rows (2 to 22) of a text snapshot.
Listing read_listing(const std::string& txt_path);
// A name DOS can hold as it stands: 1 to 12 printable ASCII characters.
bool is_dos_name(const std::string& name);
bool ends_in_gif(const std::string& name);

// The picture as the command line shows it: what the chooser must show too.
E2ePng reference_view(const std::string& directory, const std::string& path);
// The PNG at path holds exactly the expected pixels.
bool same_png(const std::string& path, const E2ePng& expected);
// Removes the snapshots of --snapshot=DIRECTORY/shot.
void remove_shots(const std::string& directory);

// Pictures in the given colours under plain names in refs/, as the command
// line shows them: the chooser must show the same screens. (The command line
// lower-cases its names, so it cannot stand in for CITY.GIF beside city.gif.)
std::vector<E2ePng> reference_views(const E2eDir& dir, size_t count);
