#include "cli/desktop_loader.hpp"

#include <dlfcn.h>

#include <system_error>

namespace arborix::cli {
namespace {

// The one function the module exports (desktop/module/desktop_module.cpp).
constexpr const char* kEntryName = "arborix_desktop_run";
// The module's path relative to the executable's folder, from the build
// (ARBORIX_DESKTOP_MODULE, e.g. "../lib/arborix/arborix-desktop.so").
constexpr const char* kDesktopModuleFromExecutable = ARBORIX_DESKTOP_MODULE;

std::string loader_reason() {
    const char* reason = ::dlerror();
    return reason ? reason : "unknown reason";
}

}  // namespace

std::filesystem::path desktop_module_path(const std::filesystem::path& executable) {
    return (executable.parent_path() / kDesktopModuleFromExecutable).lexically_normal();
}

std::expected<DesktopRun, std::string> load_desktop_module(const std::filesystem::path& module) {
    // Lazy binding, as when the desktop's libraries were linked into the
    // executable: binding every function of GTK and WebKitGTK before the first
    // window would only slow the start. Local: the module's symbols stay its own.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        return std::unexpected("cannot load the desktop application from '" + module.string() +
                               "': " + loader_reason());
    }
    void* entry = ::dlsym(handle, kEntryName);
    if (!entry) {
        return std::unexpected("cannot load the desktop application from '" + module.string() +
                               "': " + loader_reason());
    }
    return reinterpret_cast<DesktopRun>(entry);
}

std::expected<DesktopRun, std::string> load_desktop() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot load the desktop application: the executable's own path is unknown (" +
                               error.message() + ")");
    }
    return load_desktop_module(desktop_module_path(executable));
}

}  // namespace arborix::cli
