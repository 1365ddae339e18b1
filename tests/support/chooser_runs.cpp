#include "support/chooser_runs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

// Colours that stay apart after the reduction to 16 EGA colours, so that
// pictures told apart by colour are told apart on screen.
static const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

E2eGif picture(int colour) {
    E2eGif gif;
    gif.width = 40;
    gif.height = 24;
    gif.colours = {0x000000, kColours[colour % 7]};
    gif.pixels.resize(static_cast<size_t>(gif.width) * gif.height);
    for (int i = 0; i < gif.width * gif.height; i++)
        gif.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 5) % 2);
    return gif;
}

E2eRun run_in(const std::string& directory, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--display=headless");
    return e2e_run(KOLVIX_BINARY, directory, arguments);
}

std::string keys(const std::vector<std::string>& names) {
    std::string list = "--keys=";
    for (size_t i = 0; i < names.size(); i++) list += (i ? "," : "") + names[i];
    return list;
}

std::string shot(const std::string& directory, int number, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "shot-%03d.%s", number, extension);
    return directory + "/" + name;
}

// The names of the list rows (2 to 22) of a text snapshot.
Listing read_listing(const std::string& txt_path) {
    Listing listing;
    std::vector<std::string> rows = e2e_lines(e2e_read_file(txt_path));
    listing.rows = rows.size();
    for (size_t row = 1; row + 1 < rows.size(); row++) {
        std::istringstream words(rows[row]);
        std::string word;
        bool any = false;
        while (words >> word) {
            listing.names.push_back(word);
            any = true;
        }
        if (!any) continue;
        if (listing.first_row < 0) listing.first_row = static_cast<int>(row);
        listing.last_row = static_cast<int>(row);
    }
    return listing;
}

bool is_dos_name(const std::string& name) {
    if (name.empty() || name.size() > 12) return false;
    for (unsigned char c : name) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

bool ends_in_gif(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return end == ".gif";
}

// The picture as the command line shows it: what the chooser must show too.
E2ePng reference_view(const std::string& directory, const std::string& path) {
    E2ePng png;
    E2eRun run = run_in(directory, {"--keys=enter", "--snapshot=reference", path});
    EXPECT_EQ(run.exit_code, 0) << path;
    EXPECT_TRUE(e2e_read_png(directory + "/reference-001.png", &png)) << path;
    unlink((directory + "/reference-001.png").c_str());
    return png;
}

bool same_png(const std::string& path, const E2ePng& expected) {
    E2ePng actual;
    return e2e_read_png(path, &actual) && actual.width == expected.width && actual.height == expected.height &&
           actual.rgb == expected.rgb;
}

void remove_shots(const std::string& directory) {
    for (int n = 1; n < 100; n++) {
        unlink(shot(directory, n, "png").c_str());
        unlink(shot(directory, n, "txt").c_str());
    }
}

// Pictures in the given colours under plain names in refs/, as the command
// line shows them: the chooser must show the same screens. (The command line
// lower-cases its names, so it cannot stand in for CITY.GIF beside city.gif.)
std::vector<E2ePng> reference_views(const E2eDir& dir, size_t count) {
    mkdir(dir.file("refs").c_str(), 0755);
    std::vector<E2ePng> views;
    for (size_t i = 0; i < count; i++) {
        const std::string plain = "refs/p" + std::to_string(i) + ".gif";
        EXPECT_TRUE(e2e_write_gif(dir.file(plain), picture(static_cast<int>(i))));
        views.push_back(reference_view(dir.path, plain));
    }
    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count; j++) EXPECT_NE(views[i].rgb, views[j].rgb) << "colours " << i << ", " << j;
    }
    return views;
}
