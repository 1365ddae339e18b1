// The chooser of the built program, run headless on directories as people
// keep them: names in every case, other files beside the pictures, names
// that need a short alias, many pictures, a picture that goes away, and
// files that only look like pictures.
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

#include "support/e2e_support.h"

namespace {

// Colours that stay apart after the reduction to 16 EGA colours, so that
// pictures told apart by colour are told apart on screen.
const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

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

std::string error_message(const std::string& message) { return "\nError exit message:\n\t" + message + "\n\n"; }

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

struct Listing {
    std::vector<std::string> names;  // in screen order
    int first_row = -1;
    int last_row = -1;
    size_t rows = 0;
};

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

// A run whose directory is changed while the first list is on screen. The
// program runs traced and is held at the end of the system call that puts
// the first snapshot's text file in place (its second rename: the PNG, then
// the text), so the change comes after the search and before the next key
// is typed. No timing is involved.
struct ChangedRun {
    E2eRun run;
    std::string first_png;
    std::string first_txt;
    bool held = false;
};

// Lets the traced process run to the exit of its count-th rename; false
// when it ends first.
bool hold_after_renames(int pid, int count) {
#if defined(__x86_64__)
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;  // stopped at its exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int renames = 0, deliver = 0;
    bool entering = true;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
            return false;
        deliver = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);  // the process's own signals go on
            continue;
        }
        const bool exiting = !entering;
        entering = !entering;
        if (!exiting) continue;
        user_regs_struct registers;
        ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
        const long call = static_cast<long>(registers.orig_rax);
        if ((call == SYS_rename || call == SYS_renameat || call == SYS_renameat2) && ++renames == count) return true;
    }
#else
    (void)pid;
    (void)count;
    return false;
#endif
}

ChangedRun run_changing_at_first_list(const E2eDir& dir, const std::vector<std::string>& arguments,
                                      void (*change)(const E2eDir&)) {
    ChangedRun result;
    std::vector<std::string> all = {"--display=headless", "--snapshot=shot"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const int pid = e2e_spawn(KOLVIX_BINARY, dir.path, all, true);
    EXPECT_GT(pid, 0);
    result.held = hold_after_renames(pid, 2);
    EXPECT_TRUE(result.held) << "never held at the first snapshot";
    result.first_png = e2e_read_file(shot(dir.path, 1, "png"));
    result.first_txt = e2e_read_file(shot(dir.path, 1, "txt"));
    EXPECT_FALSE(result.first_png.empty());
    change(dir);
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    result.run = e2e_collect(pid, dir.path);
    EXPECT_FALSE(result.run.timed_out);
    EXPECT_TRUE(e2e_write_file(dir.file("first.txt"), result.first_txt));
    return result;
}

TEST(E2eChooser, PictureRemovedWhileListedGivesTheListBack) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(e2e_write_gif(pics + "/" + std::string(1, static_cast<char>('a' + i)) + ".gif", picture(i)));
    const E2ePng c_view = reference_view(dir.path, "pics/c.gif");
    // Right, Enter: b.gif, gone. Then Right, Right, Enter: c.gif; Enter ends its view; Esc.
#if !defined(__x86_64__)
    GTEST_SKIP() << "holds the program with ptrace, written for x86-64";
#endif
    ChangedRun changed =
        run_changing_at_first_list(dir, {"--keys=right,enter,right,right,enter,enter,esc", "pics/"},
                                   [](const E2eDir& d) { EXPECT_EQ(unlink(d.file("pics/b.gif").c_str()), 0); });
    EXPECT_EQ(changed.run.exit_code, 0) << changed.run.err;
    EXPECT_EQ(e2e_check_notice(changed.run.out, ""), "") << "no message for a file that does not open";
    EXPECT_EQ(changed.run.err, "");
    EXPECT_EQ(read_listing(dir.file("first.txt")).names, (std::vector<std::string>{"a.gif", "b.gif", "c.gif"}));
    // 2: b highlighted. 3: the list again, first name highlighted, b still listed.
    EXPECT_EQ(e2e_read_file(shot(dir.path, 3, "txt")), changed.first_txt);
    EXPECT_EQ(e2e_read_file(shot(dir.path, 3, "png")), changed.first_png);
    // 4, 5: moving to c; 6: c's picture; 7: the list.
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 6, "txt")));
    EXPECT_TRUE(same_png(shot(dir.path, 6, "png"), c_view)) << "the next choice must open correctly";
    EXPECT_EQ(e2e_read_file(shot(dir.path, 7, "png")), changed.first_png);
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 8, "png")));
}

// A picture copied in while the list is up must not move an alias listed
// before onto another file: the listed alias still opens the file it named.
TEST(E2eChooser, AliasListedKeepsOpeningItsFileWhenAPictureIsAdded) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(pics + "/holiday by the sea.gif", picture(0)));
#if !defined(__x86_64__)
    GTEST_SKIP() << "holds the program with ptrace, written for x86-64";
#endif
    const std::vector<E2ePng> references = reference_views(dir, 2);
    // Enter picks the only name, Enter ends the view, Esc.
    ChangedRun changed = run_changing_at_first_list(dir, {"--keys=enter,enter,esc", "pics/"}, [](const E2eDir& d) {
        // Sorts before the listed file and shares the first letters of its alias.
        EXPECT_TRUE(e2e_write_gif(d.file("pics/holiday at home.gif"), picture(1)));
    });
    EXPECT_EQ(changed.run.exit_code, 0) << changed.run.err;
    const std::vector<std::string> listed = read_listing(dir.file("first.txt")).names;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(e2e_file_exists(shot(dir.path, 2, "txt"))) << listed[0] << ": the list came back, not the picture";
    EXPECT_TRUE(same_png(shot(dir.path, 2, "png"), references[0]))
        << listed[0] << " was listed for \"holiday by the sea.gif\" but opened "
        << (same_png(shot(dir.path, 2, "png"), references[1]) ? "\"holiday at home.gif\"" : "something else");
}

TEST(E2eChooser, NoPictureOrPresetEndsWithItsMessage) {
    E2eDir dir;
    const std::string docs = dir.file("docs");
    ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_file(docs + "/readme.txt", "text\n"));
    ASSERT_TRUE(e2e_write_gif(docs + "/x.gif.bak", picture(0)));
    ASSERT_TRUE(e2e_write_gif(docs + "/.hidden.gif", picture(0)));
    ASSERT_EQ(mkdir((docs + "/sub.gif").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere.gif", (docs + "/dangling.gif").c_str()), 0);
    ASSERT_EQ(mkfifo((docs + "/pipe.gif").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_TRUE(e2e_write_gif(dir.file("pics/one.gif"), picture(0)));
    struct Case {
        std::string directory;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {dir.path, {"docs/"}, "No GIF files found: docs/*.gif"},
        {dir.path, {"DOCS\\"}, "No GIF files found: DOCS\\*.gif"},
        {docs, {}, "No GIF files found: *.gif"},
        {dir.path, {"nosuch/"}, "No GIF files found: nosuch/*.gif"},
        {dir.path, {"-n", "pics/"}, "Cannot use menu with PRESET option"},
        {dir.path, {"-N", "docs/"}, "Cannot use menu with PRESET option"},
        {dir.path + "/pics", {"/n"}, "Cannot use menu with PRESET option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--keys=esc", "--snapshot=" + dir.path + "/shot"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        E2eRun run = run_in(c.directory, arguments);
        EXPECT_FALSE(run.timed_out) << c.message;
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_EQ(e2e_check_notice(run.out, error_message(c.message)), "") << c.message;
        EXPECT_EQ(run.err, "") << c.message;
        // Nothing was ever shown and waited on.
        EXPECT_FALSE(e2e_file_exists(shot(dir.path, 1, "png"))) << c.message;
    }
}

TEST(E2eChooser, ListedFileThatIsNotGif87aEndsWithItsPath) {
    E2eDir dir;
    const std::string pics = dir.file("pics");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    // Named so that each sorts first in its own run: one file per case.
    struct Case {
        std::string host_name;
        std::string bytes;
        std::string argument;
    } cases[] = {
        {"bad.gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "pics/"},
        {"Bad.Gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "PICS\\"},
        {"a long name that is bad.gif", std::string("GIF89a\x28\x00\x18\x00\x80\x00\x00", 13), "Pics/"},
        {"empty.gif", "", "pics/"},
        {"short.gif", "GIF87", "pics/"},
        {"lower.gif", std::string("gif87a\x28\x00\x18\x00\x80\x00\x00", 13), "pics/"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(e2e_write_file(pics + "/" + c.host_name, c.bytes));
        remove_shots(dir.path);
        E2eRun run = run_in(dir.path, {"--keys=enter,esc", "--snapshot=shot", c.argument});
        std::vector<std::string> names = read_listing(shot(dir.path, 1, "txt")).names;
        ASSERT_EQ(names.size(), 1u) << c.host_name;
        EXPECT_TRUE(is_dos_name(names[0])) << names[0];
        EXPECT_EQ(run.exit_code, 1) << c.host_name;
        // The path as formed: the argument as typed, then the listed name.
        EXPECT_EQ(e2e_check_notice(run.out, error_message(c.argument + names[0] + ": not a GIF87a file\n")), "")
            << c.host_name << "\n"
            << run.out;
        // Standard error says so of a GIF89a file only, naming it as the message does.
        const bool gif89a = c.bytes.compare(0, 6, "GIF89a") == 0;
        EXPECT_EQ(run.err, gif89a ? "kolvix: " + c.argument + names[0] + " is a GIF89a file; --gif89a shows it\n" : "")
            << c.host_name;
        EXPECT_FALSE(e2e_file_exists(shot(dir.path, 2, "png"))) << c.host_name;
        ASSERT_EQ(unlink((pics + "/" + c.host_name).c_str()), 0);
    }
}

}  // namespace
