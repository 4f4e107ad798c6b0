// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a fuzz target without libFuzzer: every file of the given folders (or files), every cut of
// it, and a fixed series of byte changes, so that a build without clang still exercises the
// corpus in a bounded time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds corpus files to the fuzz entry point linked into the same program. main() collects the
// files from its arguments and passes them one by one to replayFile(), which runs the stored
// bytes, then the cuts, then the changed copies. One generator with a fixed seed serves all files
// in turn, so the changes a file gets depend on the files before it. The entry point's result is
// ignored: a target reports a failure by aborting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runOne(const std::vector<uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

size_t replayFile(const std::filesystem::path& path, std::mt19937* random)
{
    std::ifstream stream(path, std::ios::binary);
    const std::vector<uint8_t> input(
        (std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    size_t runs = 0;
    runOne(input);
    ++runs;
    // Cuts run from the empty input up to one byte short of the file; a 3-byte file gives 1 + 3 +
    // 500 = 504 runs.
    for (size_t cut = 0; cut < input.size(); ++cut, ++runs)
        runOne(std::vector<uint8_t>(input.begin(), input.begin() + std::ptrdiff_t(cut)));
    // An empty file gets no changes, since the position below is taken modulo its size.
    for (int change = 0; change < 500 && !input.empty(); ++change, ++runs) {
        std::vector<uint8_t> changed = input;
        const int edits = 1 + int((*random)() % 4);
        for (int i = 0; i < edits; ++i)
            changed[(*random)() % changed.size()] = uint8_t((*random)());
        runOne(changed);
    }
    return runs;
}

} // namespace

int main(int argc, char** argv)
{
    std::mt19937 random(20261224);
    size_t files = 0;
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> entries;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    entries.push_back(entry.path());
            }
            // Directory iteration has no fixed order; sorting keeps the sequence of files, and
            // with it each file's random changes, repeatable.
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries) {
                runs += replayFile(entry, &random);
                ++files;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            runs += replayFile(path, &random);
            ++files;
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "no corpus files given\n");
        return 1;
    }
    std::printf("%zu files, %zu inputs run\n", files, runs);
    return 0;
}
