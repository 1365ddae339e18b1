// The chooser of the built program, run headless on directories as people
// keep them: names in every case, other files beside the pictures, names
// that need a short alias, many pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/chooser_runs.h"
#include "support/e2e_support.h"

namespace {

// Picks item `index` of the list (Right moves one item on), views it and
// leaves; checks that the picture, not the list, was shown and that the list
// came back as at the start, first name highlighted. Returns which of the
// references was shown, or -1.
int pick(const std::string& cwd, const std::string& shots, const std::vector<std::string>& arguments, int index,
         const std::vector<E2ePng>& references, const std::string& what) {
    remove_shots(shots);
    std::vector<std::string> key_names(static_cast<size_t>(index), "right");
    key_names.insert(key_names.end(), {"enter", "enter", "esc"});
    std::vector<std::string> all = {keys(key_names), "--snapshot=" + shots + "/shot"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    E2eRun run = run_in(cwd, all);
    EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.err;
    EXPECT_EQ(e2e_check_notice(run.out, ""), "") << what;
    const int picture_shot = index + 2;
    EXPECT_FALSE(e2e_file_exists(shot(shots, picture_shot, "txt"))) << what << ": the list came back, not the picture";
    EXPECT_TRUE(e2e_file_exists(shot(shots, picture_shot + 1, "txt"))) << what;
    EXPECT_EQ(e2e_read_file(shot(shots, picture_shot + 1, "png")), e2e_read_file(shot(shots, 1, "png"))) << what;
    EXPECT_FALSE(e2e_file_exists(shot(shots, picture_shot + 2, "png"))) << what;
    for (size_t r = 0; r < references.size(); r++) {
        if (same_png(shot(shots, picture_shot, "png"), references[r])) return static_cast<int>(r);
    }
    return -1;
}

TEST(E2eChooser, ListsOnlyOrdinaryGifFilesSortedAndOpensEveryListedName) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    // The pictures, each in its own colour, under their host names.
    const std::vector<std::string> pictures = {
        "CITY.GIF", "city.gif", "city2.gif", "City3.Gif", "a very long picture name.gif", "caf\xC3\xA9.gif"};
    for (size_t i = 0; i < pictures.size(); i++)
        ASSERT_TRUE(e2e_write_gif(pics + "/" + pictures[i], picture(static_cast<int>(i))));
    // What must stay out of the list, though some of it is a picture.
    ASSERT_TRUE(e2e_write_file(pics + "/readme.txt", "not a picture\n"));
    ASSERT_TRUE(e2e_write_gif(pics + "/x.gif.bak", picture(6)));
    ASSERT_TRUE(e2e_write_gif(pics + "/.hidden.gif", picture(6)));
    ASSERT_EQ(mkdir((pics + "/sub.gif").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(pics + "/sub.gif/inner.gif", picture(6)));
    ASSERT_EQ(symlink("nowhere.gif", (pics + "/dangling.gif").c_str()), 0);
    ASSERT_EQ(mkfifo((pics + "/pipe.gif").c_str(), 0644), 0);

    E2eRun run = run_in(dir.path, {"--keys=esc", "--snapshot=shot", "pics/"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    Listing listing = read_listing(shot(dir.path, 1, "txt"));
    ASSERT_EQ(listing.rows, 25u);
    ASSERT_EQ(listing.names.size(), pictures.size()) << e2e_read_file(shot(dir.path, 1, "txt"));
    EXPECT_EQ(listing.first_row, 2);
    EXPECT_EQ(listing.last_row, 3);  // five to a row
    std::vector<std::string> sorted = listing.names;
    std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned char
    EXPECT_EQ(listing.names, sorted);
    std::set<std::string> distinct(listing.names.begin(), listing.names.end());
    EXPECT_EQ(distinct.size(), listing.names.size());
    for (const char* short_name : {"CITY.GIF", "city.gif", "city2.gif", "City3.Gif"})
        EXPECT_EQ(std::count(listing.names.begin(), listing.names.end(), short_name), 1) << short_name;
    int aliases = 0;
    for (const std::string& name : listing.names) {
        EXPECT_TRUE(is_dos_name(name)) << name;
        EXPECT_TRUE(ends_in_gif(name)) << name;
        if (name.find('~') != std::string::npos) aliases++;
    }
    EXPECT_EQ(aliases, 2);

    // Every listed name opens its own picture: a short name the file of that
    // very name, the two aliases the two files that need one.
    const std::vector<E2ePng> references = reference_views(dir, pictures.size());
    std::set<int> through_aliases;
    for (size_t index = 0; index < listing.names.size(); index++) {
        const std::string& name = listing.names[index];
        const int shown = pick(dir.path, dir.path, {"pics/"}, static_cast<int>(index), references, "pick " + name);
        const auto own = std::find(pictures.begin(), pictures.end(), name);
        if (own != pictures.end()) {
            EXPECT_EQ(shown, own - pictures.begin()) << name;
        } else {
            through_aliases.insert(shown);
        }
    }
    EXPECT_EQ(through_aliases, (std::set<int>{4, 5}));
}

TEST(E2eChooser, DirectoryArgumentInEveryFormListsAndOpens) {
    E2eDir dir;
    const std::vector<E2ePng> references = reference_views(dir, 2);
    struct Case {
        std::string directory;  // host name
        std::vector<std::string> forms;
    } cases[] = {
        {"pics", {"pics/", "pics\\", "PICS/", "Pics\\", "./pics/", ".\\PICS\\"}},
        // A directory name DOS cannot hold is reached through its alias.
        {"holiday pictures", {"holiday pictures/", "HOLIDA~1\\", "holida~1/"}},
        // Linux lets a directory name hold a "*": the directory part is the whole argument.
        {"my*pics", {"my*pics/", "MY*PICS\\"}},
    };
    for (const Case& c : cases) {
        const std::string pics = dir.file(c.directory);
        ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
        ASSERT_TRUE(e2e_write_gif(pics + "/one.gif", picture(0)));
        ASSERT_TRUE(e2e_write_gif(pics + "/two.gif", picture(1)));
        for (const std::string& form : c.forms) {
            remove_shots(dir.path);
            E2eRun run = run_in(dir.path, {"--keys=esc", "--snapshot=shot", form});
            EXPECT_EQ(run.exit_code, 0) << form << "\n" << run.out;
            EXPECT_EQ(read_listing(shot(dir.path, 1, "txt")).names, (std::vector<std::string>{"one.gif", "two.gif"}))
                << form;
            EXPECT_EQ(pick(dir.path, dir.path, {form}, 1, references, form), 1) << form;
        }
    }
    // A drive alone stands for its current directory.
    for (const char* drive : {"c:", "C:"}) {
        EXPECT_EQ(pick(dir.file("pics"), dir.path, {drive}, 1, references, drive), 1) << drive;
    }
}

// Linux names may hold characters that a DOS name cannot: "\" separates
// and "X:" names a drive in a DOS path. Such a name, listed, must still open
// its own picture, whether it is listed as it is or by an alias.
TEST(E2eChooser, NamesHoldingDosPathCharactersOpenTheirOwnPicture) {
    E2eDir dir;
    const std::string odd = dir.file("odd");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    // x.gif is what "c:x.gif" would open if taken for drive C's x.gif.
    const std::vector<std::string> names = {"a\\b.gif", "c:x.gif", "x.gif"};
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_TRUE(e2e_write_gif(odd + "/" + names[i], picture(static_cast<int>(i))));
    const std::vector<E2ePng> references = reference_views(dir, names.size());
    // Run in the directory itself, so that "c:x.gif" is the whole path.
    E2eRun list = run_in(odd, {"--keys=esc", "--snapshot=" + dir.path + "/shot"});
    ASSERT_EQ(list.exit_code, 0);
    const std::vector<std::string> listed = read_listing(shot(dir.path, 1, "txt")).names;
    ASSERT_EQ(listed.size(), names.size()) << e2e_read_file(shot(dir.path, 1, "txt"));
    std::set<int> shown;
    for (size_t index = 0; index < listed.size(); index++) {
        const int which = pick(odd, dir.path, {}, static_cast<int>(index), references, listed[index]);
        const std::string opened = which >= 0 ? names[static_cast<size_t>(which)] : "nothing";
        const auto own = std::find(names.begin(), names.end(), listed[index]);
        if (own != names.end()) {
            EXPECT_EQ(which, own - names.begin()) << listed[index] << " opened " << opened;
        } else {
            EXPECT_NE(which, -1) << listed[index];
            EXPECT_EQ(shown.count(which), 0u)
                << listed[index] << " opened " << opened << ", as another listed name did";
        }
        shown.insert(which);
    }
}

TEST(E2eChooser, ListsAtMostOneHundredOfManyPictures) {
    E2eDir dir;
    const std::string pics = dir.file("many");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    std::set<std::string> made;
    for (int i = 0; i < 150; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.gif", i);
        ASSERT_TRUE(e2e_write_gif(pics + "/" + name, picture(i)));
        made.insert(name);
    }
    E2eRun first = run_in(dir.path, {"--keys=esc", "--snapshot=shot", "many/"});
    ASSERT_EQ(first.exit_code, 0);
    Listing listing = read_listing(shot(dir.path, 1, "txt"));
    ASSERT_EQ(listing.names.size(), 100u);
    EXPECT_EQ(listing.first_row, 2);
    EXPECT_EQ(listing.last_row, 21);
    std::set<std::string> distinct(listing.names.begin(), listing.names.end());
    EXPECT_EQ(distinct.size(), 100u);
    for (const std::string& name : listing.names) EXPECT_EQ(made.count(name), 1u) << name;
    EXPECT_TRUE(std::is_sorted(listing.names.begin(), listing.names.end()));
    std::vector<std::string> rows = e2e_lines(e2e_read_file(shot(dir.path, 1, "txt")));
    for (int row = 2; row <= 21; row++) {
        std::istringstream words(rows[static_cast<size_t>(row)]);
        int count = 0;
        for (std::string w; words >> w;) count++;
        EXPECT_EQ(count, 5) << "row " << row;
    }

    // End reaches the hundredth name; it opens, and the list comes back.
    const std::string last = listing.names.back();
    const E2ePng expected = reference_view(dir.path, "many/" + last);
    remove_shots(dir.path);
    E2eRun run = run_in(dir.path, {"--keys=end,enter,enter,esc", "--snapshot=shot", "many/"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e_check_notice(run.out, ""), "");
    EXPECT_TRUE(same_png(shot(dir.path, 3, "png"), expected)) << last;
    EXPECT_EQ(e2e_read_file(shot(dir.path, 4, "png")), e2e_read_file(shot(dir.path, 1, "png")));
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 5, "png")));
}

// A camera's folder: thousands of long names that share their first
// letters, each listed and opened by its alias.
TEST(E2eChooser, ThousandsOfLongNamesListAndOpenByTheirAliases) {
    E2eDir dir;
    const std::vector<E2ePng> references = reference_views(dir, 3);
    const std::string camera = dir.file("camera");
    ASSERT_EQ(mkdir(camera.c_str(), 0755), 0);
    std::vector<std::string> pictures;
    for (int colour = 0; colour < 3; colour++) {
        ASSERT_TRUE(e2e_write_gif(dir.file("p.gif"), picture(colour)));
        pictures.push_back(e2e_read_file(dir.file("p.gif")));
    }
    constexpr int COUNT = 5000;
    for (int i = 1; i <= COUNT; i++) {
        char name[40];
        std::snprintf(name, sizeof name, "/IMG_20240101_%06d.gif", i);
        const int colour = i == 1 ? 2 : i == 4321 ? 1 : 0;
        ASSERT_TRUE(e2e_write_file(camera + name, pictures[static_cast<size_t>(colour)]));
    }
    // The first hundred found, by their aliases, in DOS order.
    std::vector<std::string> expected;
    for (int n = 1; n <= 9; n++) expected.push_back("IMG_20~" + std::to_string(n) + ".GIF");
    for (int n = 10; n <= 99; n++) expected.push_back("IMG_2~" + std::to_string(n) + ".GIF");
    expected.push_back("IMG_~100.GIF");
    E2eRun list = run_in(dir.path, {"--keys=esc", "--snapshot=shot", "camera/"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(read_listing(shot(dir.path, 1, "txt")).names, expected);
    EXPECT_EQ(pick(dir.path, dir.path, {"camera/"}, 0, references, "IMG_20~1.GIF"), 2);

    // The command line opens an alias of the 4321st name as it is typed.
    remove_shots(dir.path);
    E2eRun run = run_in(camera, {"--keys=enter", "--snapshot=" + dir.path + "/shot", "IMG~4321"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(same_png(shot(dir.path, 1, "png"), references[1]));
}

}  // namespace
