// DOS names of the host's directory entries, for the DOS services: each
// entry's name as DOS programs see it, paths given in either form resolved
// to the host's, and DOS's wildcard matching. Not for code outside
// src/pc/.
#pragma once

#include <string>
#include <vector>

constexpr int DOS_NAME_MAX = 12;  // 8.3 with its dot

struct DirEntry {
    std::string host;  // the name on the host
    std::string dos;   // the name DOS programs see
};

// The directory's entries (without "." and ".."), sorted by host name, with
// their DOS names; the same listing always gives the same aliases.
bool list_directory(const std::string& dir, std::vector<DirEntry>* entries);
// Resolves a DOS or Linux path: "\" separates like "/", a drive prefix "X:"
// stands for the current directory, and each component is matched exactly,
// then ignoring case, then as a short alias. When last_may_be_new, an
// unmatched last component is kept as it is.
bool resolve_path(const char* name, std::string* out, bool last_may_be_new);
// A DOS name against a DOS pattern ("*", "?", and "X.*" or "X." matching a
// name without an extension), ignoring case.
bool dos_name_matches(const std::string& pattern, const std::string& name);
std::string dos_join_path(const std::string& dir, const std::string& name);
// A DOS name into a field of DOS_NAME_MAX + 1 bytes (zero-terminated), as
// the find services copy it; false, with the field untouched, for a name
// that is empty or longer than DOS_NAME_MAX, so that a fault in the naming
// can never run past the field.
bool dos_copy_name(char (&field)[DOS_NAME_MAX + 1], const std::string& name);
// Forgets every alias given and every name found ignoring case, as at start-up.
void dos_forget_aliases();
