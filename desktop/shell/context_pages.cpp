/*
 * Connects the shell's page interfaces to the application context by forwarding each call and
 * translating the result types. The adapters keep no state beyond their reference or shared
 * pointer, so the decisions and the error texts come from the store and the permissions.
 */
#include "desktop/shell/context_pages.hpp"

namespace arborix::shell {

// The content type and charset are copied into new strings, while the body is moved out of the
// response to spare a copy of the page's data.
std::expected<PageResource, std::string> StorePageAssets::resolve(std::string_view path) const {
    auto response = store_.resolve_request(path);
    if (!response) return std::unexpected(std::move(response.error()));
    return PageResource{std::string(response->content_type), std::string(response->charset),
                        std::move(response->body)};
}

std::expected<std::string, std::string> StorePageAssets::get(std::string_view key) const {
    return store_.get(key);
}

std::expected<void, std::string> ContextPagePermissions::check(std::string_view operation,
                                                               bool served_from_store) const {
    return permissions_->check(operation, served_from_store);
}

// The grant goes to the shared permissions object, not to this adapter, so it reaches the object's
// other holders too.
void ContextPagePermissions::allow_picked_path(std::string_view path) {
    permissions_->allow_picked_path(path);
}

std::expected<std::string, std::string> ContextPagePermissions::check_text_file(std::string_view path) const {
    return permissions_->check_text_file(path);
}

std::expected<void, std::string> ContextPagePermissions::check_open_address(std::string_view address) const {
    return permissions_->check_open_address(address);
}

// Copies field by field, so a setting added to the configuration has no effect on the window until
// it is copied here. Size limits are set only when configured; otherwise the option keeps its
// default.
WindowOptions window_options(const context::WindowConfig& config) {
    WindowOptions options;
    options.label = config.label;
    options.page = config.page;
    options.title = config.title;
    options.inner_size = {config.inner_size.width, config.inner_size.height};
    if (config.min_inner_size)
        options.min_inner_size = LogicalSize{config.min_inner_size->width, config.min_inner_size->height};
    if (config.max_inner_size)
        options.max_inner_size = LogicalSize{config.max_inner_size->width, config.max_inner_size->height};
    options.visible = config.visible;
    options.focused = config.focus;
    options.resizable = config.resizable;
    options.decorations = config.decorations;
    options.transparent = config.transparent;
    options.shadow = config.shadow;
    options.always_on_top = config.always_on_top;
    options.centered = config.center;
    return options;
}

}  // namespace arborix::shell
