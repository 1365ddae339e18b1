// The job list: the pictures of the arguments and of --files-from, the
// name each is written under, and what is settled before any worker starts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/render_internal.h"
#include "pc/pc.h"

namespace batch {
namespace {

bool ends_with_gif(const char* name) {
    const size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".gif") == 0;
}

bool is_program_option(const char* argument) {
    if (argument[0] == '-') return true;
    return argument[0] == '/' && !dos_argument_is_path(argument);
}

// The name a picture is written under: its file name without the extension.
std::string render_output_name(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names of --files-from (its path, or "-" for standard input), one a
// line or, nul_separated, each ended by NUL; empty names are passed over.
// False with the reason when it cannot be read.
bool read_picture_names(const char* source, bool nul_separated, std::vector<std::string>* names, std::string* why) {
    const bool standard_input = std::strcmp(source, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    const char separator = nul_separated ? '\0' : '\n';
    std::string name;
    char buffer[65536];
    bool read_all = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            break;
        }
        if (n == 0) {
            read_all = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != separator) {
                name += buffer[i];
            } else if (!name.empty()) {
                names->push_back(name);
                name.clear();
            }
        }
    }
    if (!name.empty()) names->push_back(name);  // the last one needs no end
    if (!standard_input) close(fd);
    return read_all;
}

// The pictures of the program's arguments: files as given, directories as
// their ".gif" files in name order. An argument that names no directory but
// ends like one, or names something other than a file, is reported in
// problems (one line each) and left out; a directory without pictures is
// noted in notes.
std::vector<RenderJob> render_jobs(const char* directory, const std::vector<std::string>& pictures,
                                   std::vector<std::string>* problems, std::vector<std::string>* notes) {
    std::vector<RenderJob> jobs;
    std::string out_dir = directory;
    if (!out_dir.empty() && out_dir.back() != '/') out_dir += '/';
    auto add = [&](const std::string& input) {
        // The program takes an argument beginning with "-" for an option.
        std::string argument = input[0] == '-' ? "./" + input : input;
        jobs.push_back(RenderJob{argument, out_dir + render_output_name(input) + ".png"});
    };
    for (const std::string& given : pictures) {
        // A directory in the program's own forms: "\" as the separator, or
        // a drive ("a:"), which stands for the current directory.
        std::string picture = given;
        if (!given.empty() && given.back() == ':' && !is_directory(given)) {
            picture = ".";
        } else if (!given.empty() && given.back() == '\\' && !is_directory(given)) {
            std::replace(picture.begin(), picture.end(), '\\', '/');
        }
        if (is_directory(picture)) {
            DIR* dir = opendir(picture.c_str());
            if (!dir) {
                problems->push_back(shown(picture) + ": " + std::strerror(errno));
                continue;
            }
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                // Hidden files are passed over, as a shell's "*.gif" does.
                if (entry->d_name[0] == '.' || !ends_with_gif(entry->d_name)) continue;
                const std::string path = (picture.back() == '/' ? picture : picture + "/") + entry->d_name;
                struct stat info;
                if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
            }
            closedir(dir);
            if (names.empty()) notes->push_back(shown(picture) + ": no .gif files");
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) add((picture.back() == '/' ? picture : picture + "/") + name);
            continue;
        }
        const char last = picture.empty() ? '\0' : picture.back();
        if (picture.empty() || last == '/' || last == '\\' || last == ':') {
            // On its own the program would open its chooser for it.
            problems->push_back(shown(picture) + ": no such directory");
            continue;
        }
        // A FIFO or a device would keep its picture waiting for ever.
        struct stat info;
        if (stat(picture.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            problems->push_back(shown(picture) + ": not a plain file");
            continue;
        }
        add(picture);
    }
    return jobs;
}

// The program's options, which go to every picture, and the pictures named after them.
void split_arguments(int argc, char** argv, std::vector<char*>* program_options, std::vector<std::string>* pictures) {
    program_options->assign(argv, argv + 1);
    int index = 1;
    while (index < argc && is_program_option(argv[index])) program_options->push_back(argv[index++]);
    pictures->assign(argv + index, argv + argc);
}

// Decided before any process starts: files already there (empty ones are
// replaced), and pictures whose names would take the same file (the first
// one keeps it). Returns the jobs left to run, in order.
std::deque<uint32_t> jobs_to_run(Batch* batch, const HostOptions& options, std::vector<RenderJob>* jobs_made) {
    std::vector<RenderJob>& jobs = *jobs_made;
    std::deque<uint32_t> pending;
    std::unordered_map<std::string, size_t> owners;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto taken = owners.emplace(jobs[i].output, i);
        if (!taken.second) {
            report(batch, shown(jobs[i].input) + ": its name " + shown(jobs[i].output) + " is taken by " +
                              shown(jobs[taken.first->second].input));
            batch->skipped++;
            batch->done++;
            continue;
        }
        struct stat info;
        const bool there = lstat(jobs[i].output.c_str(), &info) == 0;
        if (!options.force && there && S_ISREG(info.st_mode) && info.st_size == 0) {
            jobs[i].replaces_empty = true;
            pending.push_back(static_cast<uint32_t>(i));
        } else if (!options.force && there) {
            batch->kept++;
            batch->done++;
        } else if (options.force && lstat(jobs[i].output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            report(batch, "cannot write " + shown(jobs[i].output) + ": it is a directory");
            batch->skipped++;
            batch->done++;
        } else {
            pending.push_back(static_cast<uint32_t>(i));
        }
    }
    return pending;
}

}  // namespace batch
