// What the examples catalogue asks of document management: which document
// window shows a given workspace file. Document management lies above this
// module and implements the interface; it registers its implementation among
// the managed states under kDocumentWindowsKey (the commands find it by this
// type). Tests use a map.
//
// Threads: called from command threads at any time; an implementation only
// reads its documents. Failure: none; a window that shows no such file is
// simply not found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace arborix::examples {

inline constexpr std::string_view kDocumentWindowsKey = "docManager";

class DocumentWindows {
  public:
    virtual ~DocumentWindows() = default;
    // The label of the document window whose document's file is `path` (both
    // sides compared in canonical form where they can be made canonical,
    // component by component), none when no window shows it.
    virtual std::optional<std::string> find_window_showing_file(const std::filesystem::path& path) const = 0;
};

}  // namespace arborix::examples
