/*
 * Lowers text one decoded character at a time into a new string and tests single characters for
 * letters; both settle ASCII by plain comparison and share one locale handle for the rest.
 */
#include "desktop/botaniq/unicode_text.hpp"

#include <clocale>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

#include "core/utils/utf8.hpp"

namespace arborix::botaniq {

namespace {

locale_t unicode_locale() {
    // Initialised once even if threads race here. The handle is null when the locale cannot be
    // opened, so both callers test it before use.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = unicode_locale();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = utils::decode_utf8(text, pos);
        if (!decoded) {
            // Copies one undecodable byte and steps past it, so the loop still advances.
            out.push_back(text[pos++]);
            continue;
        }
        char32_t c = *decoded;
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
        utils::append_utf8(out, c);
    }
    return out;
}

bool is_alphabetic(char32_t character) {
    if (character < 0x80) return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    const locale_t locale = unicode_locale();
    return locale != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(character), locale) != 0;
}

}  // namespace arborix::botaniq
