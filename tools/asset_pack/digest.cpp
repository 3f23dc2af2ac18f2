/*
 * Hashes bytes and writes them as text. sha256 returns 32 raw bytes, which hex_text or base64_text
 * make printable; script_hash_source chains normalising, hashing and Base64.
 */
#include "tools/asset_pack/digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace arborix::asset_pack {

std::string sha256(std::string_view bytes) {
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

std::string hex_text(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed, and a negative value would index before the digits.
        const auto b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

std::string base64_text(std::string_view bytes) {
    // Four characters for every three bytes begun, plus the terminating NUL that EVP_EncodeBlock
    // writes: 32 bytes need 45, and the resize leaves 44.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string script_hash_source(std::string_view script) {
    std::string normalised;
    normalised.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Only a CR directly before an LF is dropped.
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        normalised += script[i];
    }
    return "'sha256-" + base64_text(sha256(normalised)) + "'";
}

}  // namespace arborix::asset_pack
