// icon_pixels <icon.png> <pixels> <width> <height>
//
// Decodes the application's icon at build time into the raw pixels the
// desktop embeds as its default window icon: RGBA, 8 bits per channel, rows
// from the top, width * height * 4 bytes, nothing else. A picture of another
// size fails the build, so a redrawn icon cannot silently change what windows
// show. Answers 0, or 1 with one line on stderr.
#include <png.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool parse_size(std::string_view text, unsigned& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size() && out > 0 && out <= 4096;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "icon_pixels: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 0;
    unsigned height = 0;
    if (argc != 5 || !parse_size(argv[3], width) || !parse_size(argv[4], height)) {
        std::fputs("usage: icon_pixels <icon.png> <pixels> <width> <height>\n", stderr);
        return 2;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1]))
        return fail(std::string(argv[1]) + ": " + image.message);
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        return fail(std::string(argv[1]) + ": " + std::to_string(image.width) + " by " +
                    std::to_string(image.height) + " pixels, expected " + std::to_string(width) + " by " +
                    std::to_string(height));
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return fail(std::string(argv[1]) + ": " + image.message);

    const std::string output = argv[2];
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        if (!out) return fail("cannot write " + output);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) return fail("cannot write " + output);
    return 0;
}
