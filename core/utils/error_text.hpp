// Error texts for people: what an error line shows of the values it quotes.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace arborix::utils {

// The longest quoted value an error line shows, in bytes.
inline constexpr std::size_t max_quoted_value_bytes = 200;

// An error text for people: every value quoted in it ('...', "..." or `...`)
// longer than `max_quoted_value_bytes` is cut to that many bytes (at a
// character boundary) and ends in "\u2026", so that a value of megabytes does
// not become a line of megabytes. A quote mark counts as the start of a value
// only after a character that is no letter or digit, and as its end only
// before one (so the apostrophe of "run's" starts nothing); everything else
// stays as it is.
std::string shorten_quoted_values(std::string_view text);

// One value cut as `shorten_quoted_values` cuts a quoted one, for messages
// that show a value without quotes ("Unknown item (name).").
std::string shorten_value(std::string_view value);

}  // namespace arborix::utils
