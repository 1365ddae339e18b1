// The directory search of the modelled DOS on directories of camera-style
// long names that share their first letters, each of which needs an alias:
//
//   dirsearch/list/N   find first and the chooser's 99 find next calls
//   dirsearch/open/N   opening the last name by its alias, as the command
//                      line does
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "pc/machine.h"
#include "pc/pc.h"

namespace {

// One directory of count names per count, made once and removed at exit.
const std::string& camera_directory(int count) {
    static std::map<int, std::string> made;
    const auto known = made.find(count);
    if (known != made.end()) return known->second;
    char pattern[] = "/tmp/kolvix_bench_dir_XXXXXX";
    std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    for (int i = 1; i <= count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/IMG_20240101_%06d.gif", dir.c_str(), i);
        if (FILE* f = std::fopen(name, "wb")) std::fclose(f);
    }
    static bool cleanup_set = false;
    if (!cleanup_set) {
        cleanup_set = true;
        std::atexit([] {
            for (const auto& entry : made) {
                const std::string command = "rm -rf '" + entry.second + "'";
                if (std::system(command.c_str()) != 0)
                    std::fprintf(stderr, "could not remove %s\n", entry.second.c_str());
            }
        });
    }
    return made[count] = dir;
}

bool find(uint8_t function, const char* pattern) {
    PcRegs r;
    r.ax = static_cast<uint16_t>(function << 8);
    r.ds_dx = pattern;
    pc_int(0x21, &r);
    return !r.carry;
}

void dirsearch_list(benchmark::State& state) {
    const std::string pattern = camera_directory(static_cast<int>(state.range(0))) + "/*.gif";
    DosFindRecord record;
    for (auto _ : state) {
        // A fresh machine forgets the aliases, as a new run of the program does.
        machine_reset(MachineConfig());
        PcRegs r;
        r.ax = 0x1A00;
        r.ds_dx = &record;
        pc_int(0x21, &r);
        int found = find(0x4E, pattern.c_str()) ? 1 : 0;
        while (found < 100 && find(0x4F, nullptr)) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void dirsearch_open(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string number = std::to_string(count);
    const std::string alias =
        camera_directory(count) + "/" + std::string("IMG_20").substr(0, 7 - number.size()) + "~" + number + ".gif";
    for (auto _ : state) {
        machine_reset(MachineConfig());
        FILE* file = dos_fopen(alias.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("the alias does not open");
            break;
        }
        dos_fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(dirsearch_list)->Name("dirsearch/list")->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(dirsearch_open)->Name("dirsearch/open")->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
