// Digests of front-end files: SHA-256 (OpenSSL's libcrypto), its hexadecimal
// and Base64 texts, and the content-security-policy source of a script.
//
// Ownership: plain values. Threads: any. Cost: one pass over the bytes.
// Failure: none (libcrypto's one-shot digest cannot fail on memory input).
#pragma once

#include <string>
#include <string_view>

namespace arborix::asset_pack {

// The 32 bytes of the SHA-256 digest.
std::string sha256(std::string_view bytes);
std::string hex_text(std::string_view bytes);
// Standard Base64 with padding, no line breaks.
std::string base64_text(std::string_view bytes);

// "'sha256-" + Base64(SHA-256(script)) + "'", the script's CR LF pairs first
// turned into LF (so a checkout with either line ending gives one hash; a
// lone CR stays).
std::string script_hash_source(std::string_view script);

}  // namespace arborix::asset_pack
