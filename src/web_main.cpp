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
ProgramCommandLine program_line;
// Argument 0 and the configuration file beside it ("/bin/kolvix.cfg").
char program_path[] = "/bin/kolvix";

// What the page offers of the host options: no other display, no files written.
const char* const PAGE_HOST_OPTIONS[] = {"--gif89a",     "--colours",     "--aspect", "--keys",
                                         "--start-mode", "--dos-version", "--help",   "--version"};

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
            std::fprintf(stderr,
                         "kolvix: %.200s does not apply in the web page (it takes --gif89a, --colours, "
                         "--aspect, --keys, --start-mode and --dos-version)\n",
                         argv[i]);
            return 2;
        }
    }
    const int ended = host_command_line(argc, argv, program_path, &host_options, &program_line);
    if (ended >= 0) return ended;

    MachineConfig config = host_machine_config(host_options, program_path);
    config.host_place = "in a web page";
    machine_reset(config);
    web_open(host_options);
    kolvix_main(program_line.argc, program_line.argv);
}
