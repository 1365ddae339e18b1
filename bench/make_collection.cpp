// kolvix_bench_collection DIR N [small]: a folder of N pictures as
// collections hold them, for the batch benchmark: sizes from 120 x 90 to
// 1024 x 768 (small: from 16 x 16 to 320 x 200, icons, sprites and thumbnails),
// 2 to 256 colours, some interlaced; about one in twenty cut short, one in
// fifty a GIF89a file, one in a hundred not a picture at all, and a few
// other files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_inputs.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc == 4 && std::string(argv[3]) == "small";
    if (argc != 3 && !small) {
        std::fprintf(stderr, "usage: kolvix_bench_collection DIR COUNT [small]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    mkdir(dir.c_str(), 0755);
    struct Size {
        int w, h;
    };
    const Size mixed_sizes[] = {{320, 200}, {640, 350}, {640, 480}, {320, 240},
                                {800, 600}, {120, 90},  {640, 400}, {1024, 768}};
    const Size small_sizes[] = {{16, 16}, {32, 32}, {70, 46}, {48, 48}, {100, 75}, {64, 64}, {160, 120}, {320, 200}};
    static_assert(sizeof mixed_sizes == sizeof small_sizes, "as many sizes of each");
    const Size* const sizes = small ? small_sizes : mixed_sizes;
    const int colours[] = {16, 256, 2, 16, 4, 256, 16};
    // Encoding is the slow part: each distinct picture once.
    std::vector<std::vector<uint8_t>> made(sizeof mixed_sizes / sizeof mixed_sizes[0] * sizeof colours /
                                           sizeof colours[0] * 2);
    for (int i = 0; i < count; ++i) {
        const int s = i % static_cast<int>(sizeof mixed_sizes / sizeof mixed_sizes[0]);
        const int c = (i / 3) % static_cast<int>(sizeof colours / sizeof colours[0]);
        const bool interlaced = i % 5 == 4;
        std::vector<uint8_t>& file = made[(s * (sizeof colours / sizeof colours[0]) + c) * 2 + (interlaced ? 1 : 0)];
        if (file.empty()) file = bench_encode_picture(sizes[s].w, sizes[s].h, colours[c], interlaced);
        std::vector<uint8_t> bytes = file;
        if (i % 20 == 7) bytes.resize(bytes.size() * 2 / 3);  // cut short
        if (i % 50 == 13) bytes[4] = '9';                     // GIF89a
        if (i % 100 == 42) bytes.assign({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', '\n'});
        char name[64];
        std::snprintf(name, sizeof name, "/pic%05d.gif", i);
        if (!write_file(dir + name, bytes)) {
            std::fprintf(stderr, "kolvix_bench_collection: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    write_file(dir + "/README.txt", std::vector<uint8_t>{'p', 'i', 'c', 's', '\n'});
    return 0;
}
