// Synthetic front-end files for the asset benchmarks: script text that
// compresses about as well as real library code (keywords, identifiers,
// numbers and strings drawn from a fixed generator), of any size.
#pragma once

#include <cstdint>
#include <string>

namespace arborix::bench {

inline std::string module_text(std::size_t size, std::uint64_t seed) {
    static const char* const words[] = {
        "const ", "let ", "function ", "return ", "if (", ") {\n", "}\n", "this.", "new ", " = ", " === ",
        "=> ", "export ", "import ", "class ", "extends ", "for (let i = 0; i < ", "; ++i) {\n", ".length",
        "Math.max(", "Math.min(", ", ", ");\n", "null", "undefined", "true", "false", "[", "]", "async ",
        "await ", "geometry", "material", "position", "matrixWorld", "update", "render", "camera", "scene",
        "vector", "quaternion", "buffer", "attribute", "index", "count", "value", "target", "source",
    };
    constexpr std::size_t word_count = sizeof words / sizeof words[0];
    std::uint64_t state = seed;
    const auto next = [&state] {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        const std::uint64_t r = next();
        switch (r % 8) {
            case 0: text += "v" + std::to_string((r >> 8) % 5000); break;
            case 1: text += std::to_string(static_cast<double>((r >> 8) % 100000) / 1000.0); break;
            case 2: text += "\"key" + std::to_string((r >> 8) % 300) + "\""; break;
            default: text += words[(r >> 8) % word_count]; break;
        }
    }
    text.resize(size);
    return text;
}

}  // namespace arborix::bench
