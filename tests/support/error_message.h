// The program's error message as it stands on standard output, between the
// notice's lines.
#pragma once

#include <string>

inline std::string error_message(const std::string& message) { return "\nError exit message:\n\t" + message + "\n\n"; }
