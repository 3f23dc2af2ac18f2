#include "core/model/rust_text.hpp"

#include <fmt/format.h>

#include "core/utils/utf8.hpp"

namespace arborix::model {

std::string rust_string_literal(std::string_view text) {
    const std::string valid = utils::utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string rust_block_comment_text(std::string_view text) {
    const std::string valid = utils::utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        // "*/" would end the comment and "/*" open a nested one.
        if (!out.empty() && ((out.back() == '*' && c == '/') || (out.back() == '/' && c == '*'))) out += ' ';
        out += c;
    }
    return out;
}

std::string rust_line_comment_text(std::string_view text) {
    std::string out = utils::utf8_lossy(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace arborix::model
