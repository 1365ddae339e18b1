// libFuzzer target over the host's parsers of what a person or a script
// hands it: the terminal's key decoder, the browser's key events, the host
// options, the --keys list as the machine types it, the configuration file
// as the program reads it, and the escaping of names in messages. The first
// byte picks the parser; the rest is its input. Each is held to a plain
// model or to invariants: never a crash, every byte of an escape sequence
// taken, every key it gives one a PC keyboard gives, names read back as
// they were.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/program.h"
#include "host/host_options.h"
#include "host/key_script.h"
#include "host/pc_keys.h"
#include "host/term_keys.h"
#include "host/web_keys.h"
#include "pc/host_text.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "shared/shared_types.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_host: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// ---- What a PC keyboard gives -------------------------------------------------

// Every keystroke (scan code, character code) the PC's keyboard gives, as
// the BIOS hands it over: the special keys with each modifier, the US
// layout's characters with and without Ctrl and Alt, the keypad's digits
// and signs, and characters of the code page's upper half from any key.
bool pc_keystroke[256][256];

void note(uint8_t scan, uint8_t ch) {
    if (scan != 0 || ch >= 0x80) pc_keystroke[scan][ch] = true;
}

void learn_the_keyboard() {
    static const uint8_t MODIFIERS[] = {0, PC_MOD_SHIFT, PC_MOD_CTRL, PC_MOD_ALT};
    for (int key = 0; key < PC_SPECIAL_KEY_COUNT; ++key) {
        for (uint8_t modifiers : MODIFIERS) {
            const PcKeystroke k = pc_special_keystroke(static_cast<PcSpecialKey>(key), modifiers);
            note(k.scan_code, k.char_code);
        }
    }
    for (int ch = 0x01; ch < 0x7F; ++ch) {
        const uint8_t c = static_cast<uint8_t>(ch);
        note(pc_scan_of_ascii(c), c);
        note(pc_alt_scan_of_ascii(c), 0);
        const int16_t ctrl = pc_ctrl_ascii(c);
        if (ctrl >= 0 && pc_scan_of_ascii(c) != 0) note(pc_scan_of_ascii(c), static_cast<uint8_t>(ctrl));
    }
    static const struct {
        uint8_t scan;
        char ch;
    } KEYPAD[] = {{0x47, '7'}, {0x48, '8'}, {0x49, '9'}, {0x4B, '4'}, {0x4C, '5'}, {0x4D, '6'},
                  {0x4F, '1'}, {0x50, '2'}, {0x51, '3'}, {0x52, '0'}, {0x53, '.'}, {0x35, '/'},
                  {0x37, '*'}, {0x4A, '-'}, {0x4E, '+'}, {0x4C, 0}};
    for (const auto& k : KEYPAD) note(k.scan, static_cast<uint8_t>(k.ch));
    // A layout may give any digit on a keypad key (a telephone's order).
    for (const auto& k : KEYPAD) {
        for (const char digit : std::string("0123456789.")) {
            if (k.ch >= '0' && k.ch <= '9') note(k.scan, static_cast<uint8_t>(digit));
        }
    }
    note(0x53, '.');
    for (int scan = 0; scan < 256; ++scan) {
        bool a_character_key = scan == 0;
        for (int ch = 0x21; ch < 0x7F; ++ch) a_character_key |= pc_scan_of_ascii(static_cast<uint8_t>(ch)) == scan;
        for (int ch = 0x80; ch < 0x100 && a_character_key; ++ch)
            note(static_cast<uint8_t>(scan), static_cast<uint8_t>(ch));
    }
}

bool is_pc_key(uint8_t scan, uint8_t ch) { return pc_keystroke[scan][ch]; }

// ---- The terminal's key decoder ------------------------------------------------

struct Decoded {
    std::vector<TermKey> keys;
};

void take(Decoded* d, const TermKey* keys, int count) {
    for (int i = 0; i < count; ++i) {
        check(keys[i].is_break ? keys[i].scan_code == 0 && keys[i].char_code == 0
                               : is_pc_key(keys[i].scan_code, keys[i].char_code),
              "the terminal gave a key no PC keyboard gives");
        d->keys.push_back(keys[i]);
    }
}

bool same_keys(const Decoded& a, const Decoded& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (size_t i = 0; i < a.keys.size(); ++i) {
        if (a.keys[i].scan_code != b.keys[i].scan_code || a.keys[i].char_code != b.keys[i].char_code ||
            a.keys[i].is_break != b.keys[i].is_break)
            return false;
    }
    return true;
}

// Feeds bytes in pieces whose sizes follow the seed, each at the time the
// clock gives it, then lets every timeout pass.
Decoded decode(const uint8_t* bytes, size_t size, uint8_t seed, bool timed, int capacity) {
    TermKeyDecoder decoder;
    term_keys_reset(&decoder);
    Decoded out;
    std::vector<TermKey> keys(static_cast<size_t>(capacity));
    double now = 0.0;
    size_t at = 0;
    for (unsigned piece = 0; at < size; ++piece) {
        size_t length = seed == 0 ? size : (seed + piece * 7u) % 13u + 1u;
        if (length > size - at) length = size - at;
        // Gaps around the timeouts: within, just past the Esc's, past a sequence's.
        if (timed) now += ((seed >> 4) + piece) % 4 == 0 ? 0.03 : ((seed >> 4) + piece) % 4 == 1 ? 0.6 : 0.001;
        take(&out, keys.data(),
             term_keys_feed(&decoder, bytes + at, static_cast<int>(length), now, keys.data(), capacity));
        at += length;
        if (timed) take(&out, keys.data(), term_keys_expire(&decoder, now + 0.01, keys.data(), capacity));
    }
    take(&out, keys.data(), term_keys_expire(&decoder, now + 10.0, keys.data(), capacity));
    check(decoder.pending_count == 0 && !decoder.discarding, "an escape sequence was never taken");
    check(term_keys_timeout(&decoder, now + 10.0) < 0.0, "a timeout is left with nothing pending");
    return out;
}

void fuzz_terminal_keys(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t seed = data[0];
    const uint8_t* bytes = data + 1;
    size -= 1;
    const int room = static_cast<int>(size) * 2 + 8;
    const Decoded whole = decode(bytes, size, 0, false, room);
    // Read in pieces at one moment, the same keys: a sequence split across
    // reads is still understood.
    check(same_keys(whole, decode(bytes, size, seed | 1, false, room)), "pieces read at once decode otherwise");
    // With room for one key, the first of them.
    const Decoded one = decode(bytes, size, 0, false, 1);
    check(one.keys.size() <= 2 && (whole.keys.empty() ||
                                   (!one.keys.empty() && same_keys(Decoded{{one.keys[0]}}, Decoded{{whole.keys[0]}}))),
          "a full key buffer changed the first key");
    // Printable ASCII alone: one key a byte, the key of that character.
    bool printable = true;
    for (size_t i = 0; i < size; ++i) printable &= bytes[i] >= 0x20 && bytes[i] < 0x7F;
    if (printable) {
        check(whole.keys.size() == size, "a printable byte gave other than one key");
        for (size_t i = 0; i < size; ++i) {
            check(whole.keys[i].char_code == bytes[i] && whole.keys[i].scan_code == pc_scan_of_ascii(bytes[i]),
                  "a printable byte gave another key");
        }
    }
    decode(bytes, size, seed, true, room);  // with time between the pieces: the invariants only
}

// ---- The browser's key events ---------------------------------------------------

void fuzz_web_keys(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t modifiers = data[0] & (PC_MOD_SHIFT | PC_MOD_CTRL | PC_MOD_ALT);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    const std::string key = rest.substr(0, cut);
    const std::string code = cut == std::string::npos ? "" : rest.substr(cut + 1);
    const WebKeyResult r = web_key_to_pc(key.c_str(), code.c_str(), modifiers);
    if (r.action == WEB_KEY_PC) check(is_pc_key(r.scan_code, r.char_code), "the page gave a key no PC keyboard gives");
    check(r.action != WEB_KEY_IGNORED || (r.scan_code == 0 && r.char_code == 0), "an ignored key carries a keystroke");
}

// ---- Host options ---------------------------------------------------------------

constexpr int MAX_ARGUMENTS = 32;

// Names of this process's own for the files the parsers read and probe: the
// program's path (its configuration file is PATH.cfg, there only while it
// is read) and the output paths (never made: only their folder is probed).
std::string scratch_file(const char* name) { return "/tmp/kolvix-fuzz-host-" + std::to_string(getpid()) + "-" + name; }

// The arguments: the input cut at NUL bytes. Output paths are given a name
// of this process's own, so that no input makes or probes files elsewhere.
std::vector<std::string> arguments_of(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = {"kolvix"};
    std::string current;
    for (size_t i = 0; i <= size && arguments.size() < MAX_ARGUMENTS; ++i) {
        if (i == size || data[i] == 0) {
            for (const char* name : {"--render=", "--snapshot=", "--audio="}) {
                if (current.rfind(name, 0) == 0) current = std::string(name) + scratch_file("out");
            }
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    return arguments;
}

bool shows_no_control(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return text.find("\xC2\x80") == std::string::npos && text.find("\xC2\x9B") == std::string::npos;
}

HostOptions options;  // large (the key list): not on the stack

void fuzz_host_options(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = arguments_of(data, size);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());
    char error[512];
    const HostParseResult result = parse_host_options(argc, argv.data(), &options, error, sizeof error);
    switch (result) {
    case HOST_PARSE_HELP:
    case HOST_PARSE_VERSION: return;
    case HOST_PARSE_ERROR: {
        // One line as printed: what was given in it, escaped.
        const size_t length = std::strlen(error);
        check(length > 0 && length < sizeof error - 1, "an option error is empty or fills its buffer");
        check(shows_no_control(host_text_escaped(error, length)), "an option error is not one plain line");
        return;
    }
    case HOST_PARSE_OK: break;
    default: fail("no such parse result");
    }
    const HostOptions& o = options;
    check(o.first_program_argument >= 1 && o.first_program_argument <= argc, "the program's arguments start nowhere");
    check(o.key_count >= 0 && o.key_count <= HOST_MAX_SCRIPT_KEYS, "too many keys");
    for (int i = 0; i < o.key_count; ++i) {
        const ScriptKey& k = o.keys[i];
        check(k.is_break ? k.scan_code == 0 : is_pc_key(k.scan_code, k.char_code), "a --keys key no PC gives");
    }
    check(o.jobs >= 0 && o.jobs <= HOST_MAX_JOBS && o.scale >= 0 && o.scale <= 16, "a number out of its range");
    check(o.start_mode == 3 || o.start_mode == 7, "a start mode the machine has not");
    check(o.dos_version >= 2 && o.dos_version <= 9, "a DOS version out of range");
    check(o.render_dir || (!o.force && o.jobs == 0 && !o.render_all_rows && !o.files_from && !o.names_nul_separated),
          "a batch option without a batch");
    const int misplaced = misplaced_host_option(argc, argv.data(), o, 0);
    check(misplaced >= o.first_program_argument && misplaced <= argc, "a misplaced option outside the arguments");
}

// ---- The --keys list, typed -----------------------------------------------------

void fuzz_key_script(const uint8_t* data, size_t size) {
    std::string list(reinterpret_cast<const char*>(data), size);
    list = list.substr(0, list.find('\0'));
    std::string argument = "--keys=" + list;
    char program[] = "kolvix";
    char* argv[] = {program, &argument[0], nullptr};
    char error[512];
    const bool parsed = parse_host_options(2, argv, &options, error, sizeof error) == HOST_PARSE_OK;
    // The plain model: the pieces between commas, each one key by itself.
    std::vector<ScriptKey> model;
    bool model_takes = !list.empty();
    for (size_t start = 0; model_takes && start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        ScriptKey key;
        model_takes = comma > start && parse_script_key(list.substr(start, comma - start).c_str(), &key);
        model.push_back(key);
        start = comma + 1;
        if (comma == list.size()) break;
    }
    model_takes = model_takes && static_cast<int>(model.size()) <= HOST_MAX_SCRIPT_KEYS;
    if (list.empty()) model_takes = true, model.clear();
    check(parsed == model_takes, "the --keys list is read otherwise than its pieces");
    if (!parsed) return;
    check(options.key_count == static_cast<int>(model.size()), "the --keys list has another count");

    // Typed as the program would read them, in order: the keys that wait
    // for a wait, those typed ahead as soon as the one before was read.
    MachineConfig config;
    machine_reset_quick(config);
    HostHooks hooks{};
    hooks.key_taken = script_key_taken;
    machine_set_hooks(hooks);
    script_start(options);
    int seen = 0;
    for (int guard = 0; guard < 3 * HOST_MAX_SCRIPT_KEYS && seen < options.key_count; ++guard) {
        if (machine_break_pending()) {
            check(model[static_cast<size_t>(seen)].is_break, "a break the list does not hold");
            dos_ignore_break();
            dos_install_break(nullptr);  // no handler, nothing pending: as before
            ++seen;
            continue;
        }
        if (kbd_count() == 0) {
            if (!script_type_next()) break;
            continue;
        }
        PcRegs regs;
        regs.ax = 0x0000;
        pc_int(0x16, &regs);
        const ScriptKey& expected = model[static_cast<size_t>(seen)];
        check(!expected.is_break && pc_hi(regs.ax) == expected.scan_code && pc_lo(regs.ax) == expected.char_code,
              "a key typed is not the list's");
        ++seen;
    }
    check(seen == options.key_count && script_used_up(), "keys of the list were never typed");
    machine_set_hooks(HostHooks{});
}

// ---- The configuration file ------------------------------------------------------

std::jmp_buf config_exit;
int config_exit_code = -1;
[[noreturn]] void config_exit_hook(int code) {
    config_exit_code = code;
    std::longjmp(config_exit, 1);
}

void fuzz_config_file(const uint8_t* data, size_t size) {
    static const std::string program_path = scratch_file("kolvix");
    static const std::string config_path = program_path + ".cfg";
    FILE* file = std::fopen(config_path.c_str(), "wb");
    if (!file) fail("no configuration file to write");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) fail("the configuration file was not written");
    std::fclose(file);
    MachineConfig config;
    config.program_path = program_path.c_str();  // its configuration file: PATH.cfg
    machine_reset_quick(config);
    machine_set_exit_hook(config_exit_hook);
    reset_program();
    config_exit_code = -1;
    if (setjmp(config_exit) == 0) read_config_file();
    machine_close_files();  // the file an exit left open
    unlink(config_path.c_str());
    // An option out of range ends the run, with exit code 1; others are taken.
    check(config_exit_code == -1 || config_exit_code == 1, "the configuration file ended the run otherwise");
    dos_ignore_break();
    if (config_exit_code != -1) return;
    // Read to its end: the options it set are the program's own.
    const ProgramOptions& o = program_options;
    check(o.display_type >= DT_PRESET && o.display_type <= DT_MODE_50, "a display type that does not exist");
    check(o.display_type != DT_USER_MODE || (o.user_mode >= 16 && o.user_mode <= 255), "a mode out of range");
    check(o.overwrite == 0 || o.overwrite == 1, "overwrite is neither on nor off");
}

// ---- Names in messages -------------------------------------------------------------

// Reads \xNN back: the escaped text shows every byte of the name.
std::string unescaped(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
            out += static_cast<char>(std::strtol(shown.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += shown[i];
        }
    }
    return out;
}

void fuzz_escaping(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string shown = host_text_escaped(name);
    check(shows_no_control(shown), "an escaped name shows a control character");
    check(unescaped(shown) == name, "an escaped name does not read back as it was");
}

// The program's notice at every configuration error: not for the logs.
void quiet_standard_output() {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    learn_the_keyboard();
    quiet_standard_output();
    MachineConfig config;
    machine_reset(config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 6) {
    case 0: fuzz_terminal_keys(body, length); break;
    case 1: fuzz_web_keys(body, length); break;
    case 2: fuzz_host_options(body, length); break;
    case 3: fuzz_key_script(body, length); break;
    case 4: fuzz_config_file(body, length); break;
    default: fuzz_escaping(body, length); break;
    }
    return 0;
}
