// The web page's entry: the page passes the options field and the picture
// names as the command line; host options set up the modelled PC as on
// Linux, those that only make sense there are refused.
#include <cstdio>

#include "driver/program.h"
#include "host/host_options.h"
#include "host/web/web_backend.h"
#include "pc/machine.h"

namespace {

HostOptions host_options;
ProgramCommandLine program_line;
// Argument 0 and the configuration file beside it ("/bin/kolvix.cfg").
char program_path[] = "/bin/kolvix";

}  // namespace

int main(int argc, char** argv) {
    // What the page offers of the host options: no other display, no files written.
    char refusal[512];
    if (host_page_refuses(argc, argv, refusal, sizeof refusal)) {
        std::fprintf(stderr, "kolvix: %s\n", refusal);
        return 2;
    }
    const int ended = host_command_line(argc, argv, program_path, &host_options, &program_line);
    if (ended >= 0) return ended;

    MachineConfig config = host_machine_config(host_options, program_path);
    config.host_place = "in a web page";
    // A person watches the page, unless --keys scripts the run.
    config.animation_loops = host_options.key_count == 0;
    machine_reset(config);
    web_open(host_options);
    kolvix_main(program_line.argc, program_line.argv);
}
