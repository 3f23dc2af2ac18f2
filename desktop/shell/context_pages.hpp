// The application context as the shell needs it: the embedded asset store
// and the pages' permissions behind the shell's page access, and the main
// window's configuration as the shell's window options.
//
// Ownership: StorePageAssets views its store (which must outlive it: the
// embedded one lives as long as the process); ContextPagePermissions shares
// the context's permissions. Threads: any, as the store and the permissions
// allow. Cost: what the store and the permissions cost. Failure: their texts.
#pragma once

#include <memory>

#include "desktop/context/app_context.hpp"
#include "desktop/shell/page_access.hpp"
#include "desktop/shell/shell.hpp"

namespace arborix::shell {

class StorePageAssets final : public PageAssets {
  public:
    explicit StorePageAssets(const context::AssetStore& store) : store_(store) {}
    std::expected<PageResource, std::string> resolve(std::string_view path) const override;
    std::expected<std::string, std::string> get(std::string_view key) const override;

  private:
    const context::AssetStore& store_;
};

class ContextPagePermissions final : public PagePermissions {
  public:
    explicit ContextPagePermissions(std::shared_ptr<context::Permissions> permissions)
        : permissions_(std::move(permissions)) {}
    std::expected<void, std::string> check(std::string_view operation, bool served_from_store) const override;
    void allow_picked_path(std::string_view path) override;
    std::expected<std::string, std::string> check_text_file(std::string_view path) const override;
    std::expected<void, std::string> check_open_address(std::string_view address) const override;

  private:
    std::shared_ptr<context::Permissions> permissions_;
};

// The options of a window made from the context's main-window record.
WindowOptions window_options(const context::WindowConfig& config);

}  // namespace arborix::shell
