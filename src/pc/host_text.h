// Host text (file names, arguments, the messages that carry them) as the
// modelled PC shows it on standard output in UTF-8 and as every message on
// standard error shows it: one rule, so that no name can act on a terminal.
#pragma once

#include <cstddef>
#include <string>

// Each control character (C0, DEL and C1) and each byte that is not part of
// well-formed UTF-8 becomes \xNN, and a backslash that would read as the
// start of one becomes \x5C; everything else is kept as it is.
std::string host_text_escaped(const char* text, size_t bytes);
inline std::string host_text_escaped(const std::string& text) { return host_text_escaped(text.data(), text.size()); }
