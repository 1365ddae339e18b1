/*
 * Runs a built program as a child process in a scratch directory and judges what it leaves behind.
 * The GIF writers make its input with giflib; e2e_spawn starts it with its output sent to two
 * hidden files in the directory, and e2e_collect waits, reads those files back and deletes them,
 * so both must be given the same directory and runs there must not overlap. The PNG, WAV and text
 * readers turn results into plain pixels, samples and lines, which the checkers compare with what
 * a test expects. Helpers report failure through their return value, except the snapshot check,
 * which raises GoogleTest failures itself.
 */
#include "support/e2e_support.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

// mkdtemp replaces the X's in place, so the pattern must be a writable array. If it fails, path
// falls back to /tmp itself, a value the destructor checks for.
E2eDir::E2eDir() {
    char pattern[] = "/tmp/kolvix_e2e_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
}

// The shared /tmp fallback must never be deleted, hence the early return. The single quotes keep
// the shell from splitting the path; a failed removal is only reported, since a destructor has no
// result to return.
E2eDir::~E2eDir() {
    if (path.empty() || path == "/tmp") return;
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// entered becomes true only when the old directory is known and the change succeeded, so the
// destructor never tries to return to an empty path.
E2eWorkingDir::E2eWorkingDir() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) previous = buffer;
    entered = !previous.empty() && chdir(dir.path.c_str()) == 0;
}

E2eWorkingDir::~E2eWorkingDir() {
    // Leave before the directory is removed.
    if (entered && chdir(previous.c_str()) != 0) std::fprintf(stderr, "could not return to %s\n", previous.c_str());
}

// Returns the child's process id without waiting, or -1 when fork fails; e2e_collect accepts
// either. Setup errors inside the child show up later as exit code 127.
int e2e_spawn(const std::string& binary, const std::string& directory, const std::vector<std::string>& arguments,
              bool traced) {
    std::string out_path = directory + "/.stdout";
    std::string err_path = directory + "/.stderr";
    std::vector<std::string> environment;
    for (char** e = environ; *e; e++) {
        // Without these two variables the child finds no X11 or Wayland display through its
        // environment. The lengths 8 and 16 include the equals sign, so a longer variable name
        // with the same beginning is kept.
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
        environment.push_back(*e);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Filled only once environment is complete: a later push_back could move the strings and leave
    // these pointers dangling. Both arrays are also built before the fork, so the child has no
    // memory to allocate.
    for (std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        // The output files are opened before the chdir below, so a relative directory still names
        // the right place. O_TRUNC drops the output of an earlier run.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A traced child stops with SIGTRAP once execve succeeds and stays stopped until its
        // parent resumes it, so the caller has to drive it from there.
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        // A relative binary path is looked up from the new directory, because the chdir has
        // already happened.
        execve(binary.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit rather than exit keeps the copied test process
        // from running its exit handlers and flushing inherited buffers a second time.
        _exit(127);
    }
    return static_cast<int>(pid);
}

// Polls instead of blocking so that it can enforce the timeout. A failed spawn gives back an
// untouched E2eRun.
E2eRun e2e_collect(int pid, const std::string& directory, int timeout_seconds) {
    E2eRun run;
    if (pid <= 0) return run;
    int status = 0;
    time_t start = time(nullptr);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        // The clock counts whole seconds and the test is strict, so a limit of 10 ends the run
        // when the difference reaches 11. SIGKILL cannot be ignored, so the blocking waitpid after
        // it returns and leaves no zombie.
        if (time(nullptr) - start > timeout_seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.timed_out = true;
            break;
        }
        usleep(2000);
    }
    // A child ended by a signal or by the timeout has no exit status, so exit_code then keeps its
    // initial value.
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    std::string out_path = directory + "/.stdout";
    std::string err_path = directory + "/.stderr";
    run.out = e2e_read_file(out_path);
    run.err = e2e_read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return run;
}

E2eRun e2e_run(const std::string& binary, const std::string& directory, const std::vector<std::string>& arguments,
               int timeout_seconds) {
    return e2e_collect(e2e_spawn(binary, directory, arguments), directory, timeout_seconds);
}

// Writes one image covering the whole logical screen. pixels must hold at least width x height
// indices, top row first, even for an interlaced file.
bool e2e_write_gif(const std::string& path, const E2eGif& gif) {
    int error = 0;
    GifFileType* file = EGifOpenFileName(path.c_str(), false, &error);
    if (!file) return false;
    // The version has to be set before the screen descriptor, because giflib writes the file
    // header together with it.
    EGifSetGifVersion(file, false);
    int bits = 1;
    while ((1u << bits) < gif.colours.size()) bits++;
    // A GIF colour map holds a power of two entries, so the list is padded with black: 5 colours
    // give bits = 3 and 8 entries, the last three black.
    std::vector<GifColorType> entries(static_cast<size_t>(1) << bits, GifColorType{0, 0, 0});
    for (size_t i = 0; i < gif.colours.size(); i++) {
        entries[i] =
            GifColorType{static_cast<GifByteType>(gif.colours[i] >> 16), static_cast<GifByteType>(gif.colours[i] >> 8),
                         static_cast<GifByteType>(gif.colours[i])};
    }
    ColorMapObject* map = GifMakeMapObject(1 << bits, entries.data());
    bool ok = map && EGifPutScreenDesc(file, gif.width, gif.height, bits, gif.background, map) == GIF_OK &&
              EGifPutImageDesc(file, 0, 0, gif.width, gif.height, gif.interlaced, nullptr) == GIF_OK;
    // GIF interlacing sends rows 0, 8, 16..., then 4, 12..., then 2, 6, 10..., then 1, 3, 5....
    // giflib writes lines in the order it receives them, so the loops below must do the
    // reordering.
    static const int pass_start[4] = {0, 4, 2, 1};
    static const int pass_step[4] = {8, 8, 4, 2};
    for (int pass = 0; ok && pass < (gif.interlaced ? 4 : 1); pass++) {
        for (int y = gif.interlaced ? pass_start[pass] : 0; ok && y < gif.height;
             y += gif.interlaced ? pass_step[pass] : 1) {
            // EGifPutLine takes a writable buffer, so each row is copied out of the const picture.
            std::vector<GifPixelType> row(gif.pixels.begin() + static_cast<long>(y) * gif.width,
                                          gif.pixels.begin() + static_cast<long>(y + 1) * gif.width);
            ok = EGifPutLine(file, row.data(), gif.width) == GIF_OK;
        }
    }
    // giflib made its own copy of the map for the screen descriptor, so this one is still ours to
    // free.
    GifFreeMapObject(map);
    // Closing comes after any earlier failure too, since it releases the file handle; an error
    // here also makes the result false.
    if (EGifCloseFile(file, &error) != GIF_OK) ok = false;
    return ok;
}

// Builds a padded map as e2e_write_gif does and reports its size as a power of two in bits: 2
// colours give 1, 16 give 4. The caller must free the result.
static ColorMapObject* make_map(const std::vector<uint32_t>& colours, int* bits) {
    *bits = 1;
    while ((1u << *bits) < colours.size()) ++*bits;
    std::vector<GifColorType> entries(static_cast<size_t>(1) << *bits, GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); i++)
        entries[i] = GifColorType{static_cast<GifByteType>(colours[i] >> 16), static_cast<GifByteType>(colours[i] >> 8),
                                  static_cast<GifByteType>(colours[i])};
    return GifMakeMapObject(1 << *bits, entries.data());
}

// Writes the blocks in file order: screen, loop extension, comment, then each frame's graphic
// control extension directly before its image. The first failure stops further output, but the
// file is still closed.
bool e2e_write_gif89a(const std::string& path, const E2eAnimation& gif) {
    int error = 0;
    GifFileType* file = EGifOpenFileName(path.c_str(), false, &error);
    if (!file) return false;
    EGifSetGifVersion(file, true);
    int bits = 1;
    ColorMapObject* global = gif.colours.empty() ? nullptr : make_map(gif.colours, &bits);
    bool ok = EGifPutScreenDesc(file, gif.width, gif.height, bits, gif.background, global) == GIF_OK;
    GifFreeMapObject(global);
    if (ok && gif.loop) {
        // Sub-block number 1, then the repeat count with its low byte first; a count of 0 means
        // repeat without end.
        static const GifByteType loops[3] = {1, 0, 0};
        ok = EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(file, 3, loops) == GIF_OK && EGifPutExtensionTrailer(file) == GIF_OK;
    }
    if (ok && !gif.comment.empty()) ok = EGifPutComment(file, gif.comment.c_str()) == GIF_OK;
    static const int pass_start[4] = {0, 4, 2, 1};
    static const int pass_step[4] = {8, 8, 4, 2};
    for (const E2eFrame& f : gif.frames) {
        if (!ok) break;
        if (f.graphic_control) {
            GraphicsControlBlock gcb;
            gcb.DisposalMode = f.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparent;
            GifByteType bytes[4];
            // Packs the disposal method, delay and transparent index into the four bytes of the
            // extension's single data block.
            EGifGCBToExtension(&gcb, bytes);
            ok = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, bytes) == GIF_OK;
        }
        int local_bits = 1;
        ColorMapObject* local = f.local_colours.empty() ? nullptr : make_map(f.local_colours, &local_bits);
        // giflib forgets the previous image's map copy without freeing it
        // when the next image has none.
        if (local == nullptr && file->Image.ColorMap != nullptr) {
            GifFreeMapObject(file->Image.ColorMap);
            file->Image.ColorMap = nullptr;
        }
        ok = ok && EGifPutImageDesc(file, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        GifFreeMapObject(local);
        for (int pass = 0; ok && pass < (f.interlaced ? 4 : 1); pass++) {
            for (int y = f.interlaced ? pass_start[pass] : 0; ok && y < f.height;
                 y += f.interlaced ? pass_step[pass] : 1) {
                std::vector<GifPixelType> row(f.pixels.begin() + static_cast<long>(y) * f.width,
                                              f.pixels.begin() + static_cast<long>(y + 1) * f.width);
                ok = EGifPutLine(file, row.data(), f.width) == GIF_OK;
            }
        }
    }
    if (EGifCloseFile(file, &error) != GIF_OK) ok = false;
    return ok;
}

// The ASSERT lines leave only this function, so the calling test goes on after a failure. Equal
// sizes must be established before the pixel loop, which indexes both pictures alike.
void e2e_expect_snapshot(const std::string& path, const E2ePng& expected) {
    E2ePng actual;
    ASSERT_TRUE(e2e_read_png(path, &actual)) << path;
    ASSERT_EQ(actual.width, expected.width) << path;
    ASSERT_EQ(actual.height, expected.height) << path;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.rgb.size(); i++) {
        if (actual.rgb[i] != expected.rgb[i]) {
            if (differing == 0) first = i;
            differing++;
        }
    }
    std::string kept_as;
    if (differing != 0) {
        // For /tmp/x/shot-001.png this is 7 and the base name becomes shot-001. A dot that occurs
        // only in a directory name lies before this position and is not taken for an extension.
        const size_t slash = path.rfind('/') + 1;  // npos + 1 is 0
        const std::string base =
            path.substr(slash, path.rfind('.') > slash ? path.rfind('.') - slash : std::string::npos);
        const std::string expected_path = e2e_diagnostic_path(base + "-EXPECTED.png");
        const std::string actual_path = e2e_diagnostic_path(base + "-ACTUAL.png");
        if (e2e_write_png(expected_path, expected) && e2e_write_png(actual_path, actual)) {
            kept_as = "; kept as " + expected_path + " and " + actual_path;
        }
    }
    // GoogleTest evaluates the streamed text only on failure, when first is a real position. With
    // a width of 640, a first of 1283 is reported as x 3, y 2.
    EXPECT_EQ(differing, 0u) << path << ": first at x " << first % expected.width << ", y " << first / expected.width
                             << ": " << std::hex << actual.rgb[first] << " for " << expected.rgb[first] << kept_as;
}

// Gives each test its own folder, so equal file names from different tests do not overwrite each
// other. The mkdir results are ignored because the folders may already exist; the build directory
// itself must.
std::string e2e_diagnostic_path(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
    std::replace(folder.begin(), folder.end(), '/', '_');  // parameterised names
    const std::string root = std::string(KOLVIX_BUILD_DIR) + "/test-diagnostics";
    mkdir(root.c_str(), 0777);
    mkdir((root + "/" + folder).c_str(), 0777);
    return root + "/" + folder + "/" + name;
}

// Yields one 0xRRGGBB value per pixel whatever the file's own colour type, as libpng converts to
// the requested format. On failure out is left as it was.
bool e2e_read_png(const std::string& path, E2ePng* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the i * 3 indexing below relies on.
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height);
    for (size_t i = 0; i < out->rgb.size(); i++) {
        out->rgb[i] = (static_cast<uint32_t>(bytes[i * 3]) << 16) | (static_cast<uint32_t>(bytes[i * 3 + 1]) << 8) |
                      bytes[i * 3 + 2];
    }
    return true;
}

// The reverse of e2e_read_png. rgb must hold width x height values, because libpng takes the
// amount to read from the two dimensions.
bool e2e_write_png(const std::string& path, const E2ePng& in) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(in.width);
    image.height = static_cast<png_uint_32>(in.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(in.rgb.size() * 3);
    for (size_t i = 0; i < in.rgb.size(); i++) {
        bytes[i * 3] = static_cast<png_byte>(in.rgb[i] >> 16);
        bytes[i * 3 + 1] = static_cast<png_byte>(in.rgb[i] >> 8);
        bytes[i * 3 + 2] = static_cast<png_byte>(in.rgb[i]);
    }
    return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

bool e2e_file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use
// e2e_file_exists to tell them apart.
std::string e2e_read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool e2e_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return static_cast<bool>(file);
}

// A final newline ends the last line and does not start another: "a\n\nb\n" gives "a", "" and "b",
// and an empty text gives no lines.
std::vector<std::string> e2e_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Bad input never stops the decoding: a stray, cut-off or malformed sequence yields U+FFFD and
// advances one byte, so the next good character is still found.
std::vector<uint32_t> e2e_code_points(const std::string& utf8) {
    std::vector<uint32_t> points;
    size_t i = 0;
    while (i < utf8.size()) {
        uint8_t b = static_cast<uint8_t>(utf8[i]);
        // The number of continuation bytes that the lead byte announces, or -1 when it cannot
        // start a character.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
            points.push_back(0xFFFD);
            i++;
            continue;
        }
        // The mask keeps the lead byte's payload bits, and each continuation byte adds six more.
        // For E2 94 8C it starts with 2, becomes 0x94 and ends as 0x250C.
        uint32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
        bool valid = true;
        for (int k = 1; k <= extra; k++) {
            uint8_t c = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        points.push_back(valid ? cp : 0xFFFD);
        i += valid ? static_cast<size_t>(extra) + 1 : 1;
    }
    return points;
}

// Returns "" when the output is the 14-line notice followed by exactly after, otherwise a
// description of the first mismatch.
std::string e2e_check_notice(const std::string& out, const std::string& after, bool cp437) {
    // Frame characters of the notice, as code page 437 bytes and as Unicode.
    struct Frame {
        uint8_t cp437;
        uint32_t unicode;
    };
    const Frame top_left{0xDA, 0x250C}, top_right{0xBF, 0x2510}, bottom_left{0xC0, 0x2514}, bottom_right{0xD9, 0x2518},
        horizontal{0xC4, 0x2500}, vertical{0xB3, 0x2502}, tee_left{0xC3, 0x251C}, tee_right{0xB4, 0x2524};
    size_t position = 0;
    for (int line = 0; line < 14; line++) {
        size_t end = out.find('\n', position);
        if (end == std::string::npos) return "the notice has only " + std::to_string(line) + " lines";
        std::string text = out.substr(position, end - position);
        position = end + 1;
        std::vector<uint32_t> points;
        if (cp437) {
            for (char c : text) points.push_back(static_cast<uint8_t>(c));
        } else {
            points = e2e_code_points(text);
        }
        std::string where = "notice line " + std::to_string(line + 1);
        // Checked before any indexing: the frame tests below read up to position 75, and the
        // version test slices the raw bytes.
        if (points.size() != 76) return where + " has " + std::to_string(points.size()) + " characters";
        Frame left = vertical, right = vertical;
        bool rule = false;
        if (line == 0) left = top_left, right = top_right, rule = true;
        if (line == 13) left = bottom_left, right = bottom_right, rule = true;
        // The two inner rules join the frame with tees; lines that match none of these cases keep
        // the vertical bars and must hold plain ASCII between them.
        if (line == 3 || line == 11) left = tee_left, right = tee_right, rule = true;
        uint32_t (*pick)(const Frame&, bool) = [](const Frame& f, bool raw) {
            return raw ? uint32_t(f.cp437) : f.unicode;
        };
        if (points[0] != pick(left, cp437) || points[75] != pick(right, cp437)) return where + ": wrong frame";
        for (int i = 1; i < 75; i++) {
            if (rule && points[static_cast<size_t>(i)] != pick(horizontal, cp437)) return where + ": wrong rule";
            if (!rule && points[static_cast<size_t>(i)] >= 0x80) return where + ": character outside ASCII inside";
        }
        if (line == 1) {
            // The version starts at column 17 and is 19 characters long. In UTF-8 the frame
            // character before it takes three bytes instead of one, which moves both byte offsets
            // by 2.
            std::string version(text.begin() + (cp437 ? 17 : 19), text.begin() + (cp437 ? 36 : 38));
            if (version != "KOLVIX version 4.0a") return "version line reads \"" + text + "\"";
        }
    }
    std::string rest = out.substr(position);
    if (rest != after) return "after the notice: \"" + rest + "\", expected \"" + after + "\"";
    return "";
}

// Two identical 640 x 350 pictures with every pixel set to colour 1, white.
bool e2e_write_white_pictures(const E2eDir& dir) {
    E2eGif gif;
    gif.width = 640;
    gif.height = 350;
    gif.colours = {0x000000, 0xFFFFFF};
    gif.pixels.assign(static_cast<size_t>(gif.width) * gif.height, 1);
    return e2e_write_gif(dir.file("white.gif"), gif) && e2e_write_gif(dir.file("again.gif"), gif);
}

// Accepts only the plain layout with a 44-byte header: PCM, one channel, 16 bits, and the data
// chunk at byte 36. A file with another chunk before the data is refused.
bool e2e_read_wav(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate) {
    std::string bytes = e2e_read_file(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0) return false;
    // WAV numbers are little-endian. The cast to uint8_t stops bytes of 0x80 and above from being
    // sign-extended into the result.
    auto u16 = [&bytes](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || bytes.compare(36, 4, "data") != 0) return false;
    *rate = u32(24);
    uint32_t data = u32(40);
    // The header's length must fit in the file, or the sample loop would read past the end of
    // bytes.
    if (44 + static_cast<size_t>(data) > bytes.size()) return false;
    samples->resize(data / 2);
    for (size_t i = 0; i < samples->size(); i++) (*samples)[i] = static_cast<int16_t>(u16(44 + i * 2));
    return true;
}

// Splits the samples into stretches of sound separated by silence, giving each one's start, length
// and frequency. rate must be at least 50, or the silence window below becomes zero and the scan
// cannot advance.
std::vector<E2eTone> e2e_find_tones(const std::vector<int16_t>& samples, uint32_t rate) {
    std::vector<E2eTone> tones;
    size_t i = 0;
    while (i < samples.size()) {
        if (samples[i] == 0) {
            i++;
            continue;
        }
        size_t start = i, last = i, rising = 0, first_rise = 0, last_rise = 0;
        int sign = samples[i] > 0 ? 1 : -1;
        // A tone ends after a fiftieth of a second of zero samples, 882 of them at 44100 Hz;
        // shorter gaps stay inside the tone.
        while (i < samples.size() && i - last < rate / 50) {
            if (samples[i] != 0) {
                int s = samples[i] > 0 ? 1 : -1;
                // Zero samples leave sign alone, so a wave that passes through zero on its way up
                // counts as one rise.
                if (s > sign) {
                    if (rising == 0) first_rise = i;
                    last_rise = i;
                    rising++;
                }
                sign = s;
                last = i;
            }
            i++;
        }
        // n rises enclose n - 1 full periods. Five rises from sample 100 to sample 500 at 44100 Hz
        // give 4 * 44100 / 400 = 441 Hz. A single rise spans no period, so the frequency is then
        // 0.
        double frequency =
            rising > 1 ? (rising - 1) * static_cast<double>(rate) / static_cast<double>(last_rise - first_rise) : 0.0;
        // The length runs to the last non-zero sample, which leaves out the silence that ended the
        // tone.
        tones.push_back({start, last - start + 1, frequency});
    }
    return tones;
}
