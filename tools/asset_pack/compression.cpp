/*
 * Turns a file's bytes into one brotli stream and verifies such a stream against the file. Both
 * directions work in memory in a single call, with the output buffer sized beforehand. compress
 * does not verify its own result; that is left to check_decodes_to.
 */
#include "tools/asset_pack/compression.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstring>

#include "desktop/context/asset_format.hpp"

namespace arborix::asset_pack {

namespace format = context::asset_format;

std::expected<std::string, std::string> compress(std::string_view content) {
    // The encoder's upper bound for this input; zero means the bound does not fit in a size.
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    if (size == 0) return std::unexpected(std::string("too large to compress"));
    std::string out(size, '\0');
    // size goes in as the buffer's capacity and comes back as the bytes written, hence the resize
    // below.
    const int ok = BrotliEncoderCompress(format::kBrotliQuality, format::kBrotliWindowBits, BROTLI_MODE_GENERIC,
                                         content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                         &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (ok != BROTLI_TRUE) return std::unexpected(std::string("the brotli encoder failed"));
    out.resize(size);
    return out;
}

std::expected<void, std::string> check_decodes_to(std::string_view compressed, std::string_view content) {
    // One byte more than expected: a stream that decodes to more than the
    // file shows up as a longer output instead of a full buffer.
    std::string decoded(content.size() + 1, '\0');
    std::size_t size = decoded.size();
    const auto result = BrotliDecoderDecompress(compressed.size(),
                                                reinterpret_cast<const std::uint8_t*>(compressed.data()), &size,
                                                reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::unexpected(std::string("decompresses to other bytes"));
        return std::unexpected(std::string("does not decompress"));
    }
    // Comparing sizes first catches a 10-byte file whose stream gives 11 bytes, and keeps memcmp
    // within content.
    if (size != content.size() || std::memcmp(decoded.data(), content.data(), size) != 0)
        return std::unexpected(std::string("decompresses to other bytes"));
    return {};
}

}  // namespace arborix::asset_pack
