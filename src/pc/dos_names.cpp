// DOS names of host files: the short alias a long or unusual name is given
// (kept for the run, as FAT keeps it on disk), paths resolved through
// those names or case-insensitively, and DOS's wildcard matching.
#include "pc/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

// A name is given as it is when it is short, printable ASCII, and holds
// none of the characters that would make it mean something else in a DOS
// path or pattern ("a\b.gif" a directory, "c:x.gif" a drive, "*" and "?"
// wildcards).
static bool name_fits_dos(const std::string& name) {
    if (name.empty() || name.size() > DOS_NAME_MAX) return false;
    for (unsigned char c : name) {
        if (c < 0x21 || c > 0x7E || c == '\\' || c == ':' || c == '*' || c == '?') return false;
    }
    return true;
}

// Aliases once given stay with their file for the whole run, as FAT keeps
// them on disk: a name added to the directory later must not take over an
// alias that a listing already showed. Keyed by directory, then host name.
struct AliasBook {
    std::unordered_map<std::string, std::string> alias_of;  // host name -> alias
    std::unordered_set<std::string> given;                  // aliases handed out (upper case)
};
static std::unordered_map<std::string, AliasBook> alias_books;

static std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Characters of a short alias as FAT makes them: upper case, spaces and dots
// dropped, characters a short name cannot hold (and each non-ASCII
// character) replaced by "_".
static std::string alias_part(const std::string& s, size_t limit) {
    std::string out;
    for (unsigned char c : s) {
        if (out.size() >= limit) break;
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80 && c < 0xC0) continue;  // UTF-8 continuation byte
        if (c < 0x21 || c > 0x7E || strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) {
            out += '_';
        } else {
            out += static_cast<char>(toupper(c));
        }
    }
    return out;
}

// An alias's extension: the name's own when a DOS name can hold it as it
// is; a longer or altered one is cut to two characters and "~", so that
// "funny.gifv" cannot pass for a ".gif" file.
static std::string alias_extension(const std::string& ext) {
    const std::string cleaned = alias_part(ext, std::string::npos);
    if (ext.size() <= 3 && cleaned == upper(ext)) return cleaned;
    return cleaned.substr(0, 2) + "~";
}

static std::string directory_key(const std::string& dir) {
    char* real = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (real == nullptr) return dir;
    std::string key = real;
    free(real);
    return key;
}

constexpr int ALIAS_MAX_DIGITS = 6;  // "~1" up to "~999999"

// Gives every entry its DOS name: its own where it fits, else the alias it
// was given before, else the first free one of PREFIX~N.EXT in the order of
// N, entries in sorted order. Candidates of one prefix and number of digits
// are tried once each per listing (a counter per prefix), so a directory
// of many names sharing their first characters costs little more than one
// of different names.
static void give_dos_names(const std::string& dir, std::vector<DirEntry>* entries) {
    AliasBook& book = alias_books[directory_key(dir)];
    std::unordered_set<std::string> real_names;  // names given as they are, upper case
    real_names.reserve(entries->size());
    for (DirEntry& e : *entries) {
        if (name_fits_dos(e.host)) {
            e.dos = e.host;
            real_names.insert(upper(e.host));
        }
    }
    // Aliases given before keep their files, unless a real name now holds them.
    for (DirEntry& e : *entries) {
        if (!e.dos.empty()) continue;
        const auto known = book.alias_of.find(e.host);
        if (known != book.alias_of.end() && real_names.count(known->second) == 0) e.dos = known->second;
    }
    // Next number to try, by prefix, number of digits and extension.
    std::unordered_map<std::string, int> next_number;
    for (DirEntry& e : *entries) {
        if (!e.dos.empty()) continue;
        const size_t dot = e.host.rfind('.');
        const bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < e.host.size();
        std::string base = alias_part(has_ext ? e.host.substr(0, dot) : e.host, 8);
        const std::string ext = has_ext ? alias_extension(e.host.substr(dot + 1)) : std::string();
        if (base.empty()) base = "_";
        int first = 1;
        for (int digits = 1; digits <= ALIAS_MAX_DIGITS && e.dos.empty(); ++digits, first *= 10) {
            const std::string prefix = base.substr(0, static_cast<size_t>(7 - digits));
            // "/" occurs in neither part, so no two keys run together.
            int& next = next_number[prefix + "/" + std::to_string(digits) + "/" + ext];
            if (next < first) next = first;
            for (; next < first * 10; ++next) {
                std::string candidate = prefix + "~" + std::to_string(next);
                if (!ext.empty()) candidate += "." + ext;
                if (real_names.count(candidate) != 0 || book.given.count(candidate) != 0) continue;
                e.dos = candidate;
                book.alias_of[e.host] = candidate;
                book.given.insert(candidate);
                ++next;
                break;
            }
        }
    }
}

// The directory's entries (without "." and ".."), sorted by host name.
static bool read_directory(const std::string& dir, std::vector<DirEntry>* entries) {
    entries->clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    while (dirent* ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        entries->push_back(DirEntry{ent->d_name, std::string()});
    }
    closedir(d);
    std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.host < b.host; });
    return true;
}

// The same with their DOS names; the same listing always gives the same aliases.
bool list_directory(const std::string& dir, std::vector<DirEntry>* entries) {
    if (!read_directory(dir, entries)) return false;
    give_dos_names(dir, entries);
    return true;
}

std::string dos_join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool dos_copy_name(char (&field)[DOS_NAME_MAX + 1], const std::string& name) {
    if (name.empty() || name.size() > static_cast<size_t>(DOS_NAME_MAX)) return false;
    std::memcpy(field, name.c_str(), name.size() + 1);
    return true;
}

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

static bool is_separator(char c) { return c == '/' || c == '\\'; }

// The directory's entry that is name but for case, the first in sorted
// order where there are several; read straight, with nothing kept of the
// others (a large directory, /tmp, is read for one name).
static bool first_match_ignoring_case(const std::string& dir, const std::string& name, std::string* match) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* ent = readdir(d)) {
        if (strcasecmp(ent->d_name, name.c_str()) != 0) continue;
        if (!found || strcmp(ent->d_name, match->c_str()) < 0) *match = ent->d_name;
        found = true;
    }
    closedir(d);
    return found;
}

// Components matched ignoring case, by directory and component, kept while
// the directory is the same one, unchanged (inode and modification time),
// and the name found is still there: a batch resolves the same directories
// for every picture, and reading and sorting a large one (/tmp) each time
// cost more than the picture.
struct FoundName {
    dev_t device;
    ino_t inode;
    timespec modified;
    std::string host;
};
static std::unordered_map<std::string, FoundName> found_names;

void dos_forget_aliases() {
    alias_books.clear();
    found_names.clear();
}

static bool same_directory(const FoundName& f, const struct stat& st) {
    return f.device == st.st_dev && f.inode == st.st_ino && f.modified.tv_sec == st.st_mtim.tv_sec &&
           f.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Resolves a DOS or Linux path: "\" separates like "/", a drive prefix
// "X:" stands for the current directory, and each component is matched
// exactly, then ignoring case (first in sorted order), then as a short
// alias. When last_may_be_new, an unmatched last component is kept as it is.
bool resolve_path(const char* name, std::string* out, bool last_may_be_new) {
    const char* s = name;
    std::string dir;
    if (isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        s += 2;
        while (is_separator(*s)) ++s;
    } else if (is_separator(*s)) {
        dir = "/";
    }
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = s;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    std::vector<DirEntry> entries;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& comp = parts[i];
        const bool last = i + 1 == parts.size();
        if (comp == "." || comp == ".." || exists(dos_join_path(dir, comp))) {
            dir = dos_join_path(dir, comp);
            continue;
        }
        const std::string* match = nullptr;
        const std::string key = dir + '\0' + comp;
        struct stat dir_stat;
        const bool dir_stated = stat(dir.empty() ? "." : dir.c_str(), &dir_stat) == 0;
        const auto found = found_names.find(key);
        if (dir_stated && found != found_names.end() && same_directory(found->second, dir_stat) &&
            exists(dos_join_path(dir, found->second.host))) {
            dir = dos_join_path(dir, found->second.host);
            continue;
        }
        std::string host_match;
        if (first_match_ignoring_case(dir, comp, &host_match)) {
            match = &host_match;
            if (dir_stated)
                found_names[key] = FoundName{dir_stat.st_dev, dir_stat.st_ino, dir_stat.st_mtim, host_match};
        } else if (read_directory(dir, &entries)) {
            // Only a name that is no host name needs the aliases.
            give_dos_names(dir, &entries);
            for (const DirEntry& e : entries) {
                if (strcasecmp(e.dos.c_str(), comp.c_str()) == 0) {
                    match = &e.host;
                    break;
                }
            }
        }
        if (match != nullptr) {
            dir = dos_join_path(dir, *match);
        } else if (last && last_may_be_new) {
            dir = dos_join_path(dir, comp);
        } else {
            return false;
        }
    }
    *out = dir.empty() ? "." : dir;
    return true;
}

static bool glob_match(const char* p, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '?' ||
            (*p != '*' && *p && toupper(static_cast<unsigned char>(*p)) == toupper(static_cast<unsigned char>(*n)))) {
            ++p;
            ++n;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

// DOS pattern rules on top of the glob: "X.*" also matches a name without
// an extension, and a pattern ending in "." matches only such names.
bool dos_name_matches(const std::string& pattern, const std::string& name) {
    if (glob_match(pattern.c_str(), name.c_str())) return true;
    const bool no_ext = name.find('.') == std::string::npos;
    const size_t len = pattern.size();
    if (no_ext && len >= 2 && pattern.compare(len - 2, 2, ".*") == 0)
        return glob_match(pattern.substr(0, len - 2).c_str(), name.c_str());
    if (no_ext && len >= 1 && pattern[len - 1] == '.')
        return glob_match(pattern.substr(0, len - 1).c_str(), name.c_str());
    return false;
}
