// The text rules of the examples catalogue: relative paths, image paths,
// documentation anchors and example ids, the files a catalogue never lists,
// and the case folding under which ids and paths are compared.
//
// Ownership: none (pure functions). Threads: any. Cost: linear in the text.
// Failure: a rule answers nothing when the text passes, else the reason text
// that messages quote after the offending value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace arborix::examples {

// The file every installed example keeps its record in; never part of an example.
inline constexpr std::string_view kSidecarFileName = ".arborix-example.json";
// Longest relative path of the path rule, in bytes.
inline constexpr std::size_t kMaxManifestPathBytes = 200;

// The relative-path rule (first failing check wins): not empty, at most 200
// bytes, '/' as the only separator, no ':', relative, no "..", no empty
// segments; "." segments pass.
std::optional<std::string> check_manifest_path(std::string_view path);
// The path rule, then an image extension (png, jpg, jpeg, webp, svg, any ASCII case).
std::optional<std::string> check_manifest_image(std::string_view path);
// "<page>#<section>": page of a-z, 0-9, '_'; section of ASCII letters, digits, '-', '_'.
std::optional<std::string> check_documentation_anchor(std::string_view anchor);
// The example id rule: 1-64 bytes of a-z, 0-9, '.', '-', '_', starting with a
// letter or digit, and no Windows device name before the first '.' (the ids
// are folder names on every system a catalogue is installed on).
std::optional<std::string> check_example_id(std::string_view id);

// Thumbs.db, .DS_Store and the sidecar, as the last '/'-separated segment, in any ASCII case.
bool is_ignored_example_file(std::string_view relative_path);

// The full Unicode lower-case mapping of a text (invalid UTF-8 is first
// replaced by U+FFFD): the key under which ids and paths are compared.
std::string lower_case_key(std::string_view text);
// Equal when ASCII letters are folded to lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Empty, or white space only.
bool is_blank(std::string_view text);

}  // namespace arborix::examples
