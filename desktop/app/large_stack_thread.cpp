/*
 * Starts a POSIX thread with a given stack size and joins it before returning, so the argument may
 * live on the caller's stack.
 */
#include "desktop/app/large_stack_thread.hpp"

#include <cstring>

namespace arborix::app::detail {

std::expected<void, std::string> run_joined(const char* name, std::size_t stack_bytes, void* (*entry)(void*),
                                            void* argument) {
    pthread_attr_t attributes;
    if (int failed = pthread_attr_init(&attributes); failed != 0)
        return std::unexpected(std::strerror(failed));
    // These calls return the error number; a refused size skips the creation and is reported
    // through the same variable.
    int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (failed == 0) failed = pthread_create(&thread, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
    pthread_setname_np(thread, name);  // a name too long is refused; the thread runs either way
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace arborix::app::detail
