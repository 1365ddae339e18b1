// The web page's entry: the page passes the options field and the picture
// names as the command line; host options set up the modelled PC as on
// Linux, those that only make sense there are refused.
#include <cstdio>
#include <cstring>

#include "driver/program.h"
#include "platform/host/host_options.h"
#include "platform/host/web/web_backend.h"
#include "platform/machine.h"

namespace {

HostOptions host_options;
constexpr int MAX_PROGRAM_ARGUMENTS = 4096;
char* program_argv[MAX_PROGRAM_ARGUMENTS + 2];
// Argument 0 and the configuration file beside it ("/bin/kolvix.cfg").
char program_path[] = "/bin/kolvix";

// What the page offers of the host options: no other display, no files written.
const char* const PAGE_HOST_OPTIONS[] = {"--gif89a", "--aspect", "--keys", "--start-mode", "--dos-version",
                                         "--help",   "--version"};

bool page_takes(const char* argument) {
    for (const char* name : PAGE_HOST_OPTIONS) {
        const size_t length = std::strlen(name);
        if (std::strncmp(argument, name, length) == 0 && (argument[length] == '\0' || argument[length] == '=')) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; ++i) {
        if (is_host_option_name(argv[i]) && !page_takes(argv[i])) {
            std::fprintf(stderr, "kolvix: %.200s does not apply in the web page (it takes --gif89a, --aspect, "
                         "--keys, --start-mode and --dos-version)\n", argv[i]);
            return 2;
        }
    }
    char error[512];
    switch (parse_host_options(argc, argv, &host_options, error, sizeof error)) {
    case HOST_PARSE_HELP:
        std::fputs(host_usage_text(), stdout);
        return 0;
    case HOST_PARSE_VERSION:
        std::fputs(host_version_text(), stdout);
        return 0;
    case HOST_PARSE_ERROR:
        std::fprintf(stderr, "kolvix: %s\n", error);
        return 2;
    case HOST_PARSE_OK:
        break;
    }
    for (int i = misplaced_host_option(argc, argv, host_options, 0); i < argc;
         i = misplaced_host_option(argc, argv, host_options, i + 1)) {
        std::fprintf(stderr, "kolvix: \"%.200s\" is not taken as a host option after the program's own arguments: "
                     "host options go first\n", argv[i]);
    }
    const int program_arguments = argc - host_options.first_program_argument;
    if (program_arguments > MAX_PROGRAM_ARGUMENTS) {
        std::fprintf(stderr, "kolvix: too many arguments (at most %d)\n", MAX_PROGRAM_ARGUMENTS);
        return 2;
    }
    // DOS 2 gives no program path in argument 0; later versions give the full path.
    program_argv[0] = host_options.dos_version >= 3 ? program_path : argv[0];
    for (int i = 0; i < program_arguments; i++) program_argv[1 + i] = argv[host_options.first_program_argument + i];
    program_argv[1 + program_arguments] = nullptr;

    MachineConfig config;
    config.start_mode = host_options.start_mode;
    config.dos_version = host_options.dos_version;
    config.program_path = program_path;
    config.gif89a = host_options.gif89a;
    machine_reset(config);
    web_open(host_options);
    kolvix_main(1 + program_arguments, program_argv);
}
