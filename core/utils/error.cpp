#include "core/utils/error.hpp"

#include "core/utils/utf8.hpp"

namespace arborix::utils {

std::string debug_quote(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(valid, pos).value_or(0xFFFD);
        if (pos == start) ++pos;  // cannot happen after lossy decoding; never loop forever
        switch (cp) {
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += "\\u{";
                    if (cp >= 0x10) out.push_back(hex_digits[(cp >> 4) & 0xF]);
                    out.push_back(hex_digits[cp & 0xF]);
                    out.push_back('}');
                } else {
                    out.append(valid, start, pos - start);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_error_record(std::string_view record, std::string_view kind, std::string_view description) {
    std::string out(record);
    out += " { error: ";
    out += kind;
    out += ", description: ";
    out += debug_quote(description);
    out += " }";
    return out;
}

AnyError::AnyError(std::string text) : held_(std::make_shared<const Held<std::string>>(std::move(text))) {}

AnyError::AnyError(const char* text) : AnyError(std::string(text)) {}

std::string AnyError::message() const { return held_ ? held_->display() : std::string(); }

std::string AnyError::debug() const { return held_ ? held_->debug() : debug_quote(""); }

}  // namespace arborix::utils
