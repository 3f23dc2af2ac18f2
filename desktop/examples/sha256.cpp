/*
 * Computes SHA-256 through OpenSSL's begin, update and finish sequence, which the file and
 * in-memory forms share, so equal bytes give equal digits either way. The file form opens and
 * checks its descriptor before it creates a digest context. The context is held by a unique_ptr,
 * so early returns release it too.
 */
#include "desktop/examples/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Takes the high half of each byte first: 0x3a gives digits[3] and digits[10], "3a".
std::string hex_of(const unsigned char* digest, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

// A context that has begun a SHA-256 digest; null when OpenSSL cannot give one.
DigestContext begin_digest() {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

// Needs a context from begin_digest that is not null. The buffer fits OpenSSL's largest digest;
// SHA-256 sets length to 32, hence 64 digits.
std::string finish_digest(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return hex_of(digest.data(), length);
}

constexpr std::string_view kDigestUnavailable = "SHA-256 is not available";

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    files::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return std::unexpected(files::system_error_text(errno));
    // The type is asked of the open descriptor, not the path, so the object checked is the one
    // read even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(files::system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(files::kNotRegularFile));

    DigestContext context = begin_digest();
    if (!context) return std::unexpected(std::string(kDigestUnavailable));
    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived; repeating it loses nothing.
            if (errno == EINTR) continue;
            return std::unexpected(files::system_error_text(errno));
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    return finish_digest(context.get());
}

std::string sha256_hex(std::string_view bytes) {
    DigestContext context = begin_digest();
    if (!context) return std::string(kDigestUnavailable);
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_digest(context.get());
}

}  // namespace arborix::examples
