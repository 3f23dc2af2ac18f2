/*
 * Decides page requests against three separate rules: a fixed table of operation names, a set of
 * paths the user picked, and an address pattern. The picked set is the only state;
 * allow_picked_path fills it and check_text_file consults it, both passing paths through
 * canonical_form so that their spellings agree. A path must therefore be recorded before it is
 * checked, and nothing here removes one.
 */
#include "desktop/context/permissions.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/model/text/regex.hpp"
#include "service/files/files.hpp"

namespace arborix::context {
namespace {

// A path in the form in which picked paths are kept: absolute, links of its
// existing part resolved, "." and ".." removed. A file a save dialog has just
// named need not exist yet; its folder's links are resolved all the same.
std::optional<std::string> canonical_form(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    // Made absolute first because weakly_canonical can leave a relative path relative when no part
    // of it exists. If "/a/link" points to "/data", "/a/link/new.txt" becomes "/data/new.txt".
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) return std::nullopt;
    auto canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return canonical.string();
}

}  // namespace

std::span<const GrantedOperation> main_capability() {
    using enum OperationKind;
    namespace op = operation;
    static constexpr GrantedOperation table[] = {
        {op::kDialogAsk, dialogs},
        {op::kDialogConfirm, dialogs},
        {op::kDialogMessage, dialogs},
        {op::kDialogOpen, dialogs},
        {op::kDialogSave, dialogs},
        {op::kEventEmit, events},
        {op::kEventEmitTo, events},
        {op::kEventListen, events},
        {op::kFsReadTextFile, text_files},
        {op::kFsWriteTextFile, text_files},
        {op::kShellOpen, opening_with_the_system},
        {op::kWindowClose, window_control},
        {op::kWindowGetAll, window_control},
        {op::kWindowHide, window_control},
        {op::kWindowSetCursorIcon, window_control},
        {op::kWindowSetFocus, window_control},
        {op::kWindowShow, window_control},
        {op::kWindowStartDragging, window_control},
    };
    return table;
}

bool address_may_open(std::string_view address) {
    static const model::Regex pattern(kOpenAddressPattern, "shell open address check");
    return pattern.is_match(address);
}

std::expected<void, std::string> Permissions::check(std::string_view operation, bool served_from_store) const {
    const auto granted = main_capability();
    // Names are compared whole; the kind plays no part in the decision.
    const bool listed = std::ranges::any_of(granted, [&](const GrantedOperation& g) { return g.name == operation; });
    if (!listed || !served_from_store)
        return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
    return {};
}

void Permissions::allow_picked_path(std::string_view path) {
    // Canonicalised before the set is entered, so file system calls do not hold up other users of
    // it.
    auto canonical = canonical_form(path);
    if (!canonical) return;
    // A poisoned set refuses every later check, so there is nothing to add to.
    (void)picked_.with([&](std::set<std::string, std::less<>>& picked) { picked.insert(std::move(*canonical)); });
}

std::expected<std::string, std::string> Permissions::check_text_file(std::string_view path) const {
    const auto refused = [&] { return std::unexpected("path not allowed: " + files::display_path(path)); };
    auto canonical = canonical_form(path);
    if (!canonical) return refused();
    // Two results are nested here: the outer one fails when the set is poisoned, the inner bool
    // says whether the path was picked.
    auto allowed = picked_.with([&](const std::set<std::string, std::less<>>& picked) {
        return picked.contains(*canonical);
    });
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return refused();
    // The caller gets the resolved path that was compared, not the spelling it passed in.
    return std::move(*canonical);
}

std::expected<void, std::string> Permissions::check_open_address(std::string_view address) const {
    if (!address_may_open(address)) return std::unexpected("address not allowed: " + std::string(address));
    return {};
}

}  // namespace arborix::context
