// asset_pack <front-end folder> <pack> [--cache <folder>] [--threads <n>]
//
// Run by the build whenever a file of the front-end folder changes; writes the
// pack that the desktop embeds. Answers 0, or 1 with one line on stderr.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/asset_pack/pack.hpp"

namespace {

int usage() {
    std::fputs("usage: asset_pack <front-end folder> <pack> [--cache <folder>] [--threads <n>]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    arborix::asset_pack::PackOptions options;
    // Every core: in a cold build the pack is made while the objects that embed it
    // wait, and in a rebuild only the changed files are compressed.
    options.threads = std::max(std::thread::hardware_concurrency(), 1u);
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cache" && i + 1 < argc) {
            options.cache = argv[++i];
        } else if (arg == "--threads" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            unsigned threads = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
            if (error != std::errc{} || end != value.data() + value.size() || threads == 0) return usage();
            options.threads = threads;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return usage();
    options.source = std::string(positional[0]);
    options.output = std::string(positional[1]);

    const auto summary = arborix::asset_pack::pack_folder(options);
    if (!summary) {
        std::fprintf(stderr, "asset_pack: %s\n", summary.error().c_str());
        return 1;
    }
    return 0;
}
