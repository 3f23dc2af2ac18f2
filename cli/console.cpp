/*
 * Settles what descriptors 0 to 2 point to, at start-up and when the desktop leaves the terminal,
 * by putting /dev/null in place of closed or terminal streams.
 */
#include "cli/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace arborix::cli::console {
namespace {

void reopen_on_null(int target) {
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // open answers the lowest free number, so a closed target may come back as `fd` itself; it
    // must then stay open and lose close-on-exec.
    if (fd != target) {
        ::dup2(fd, target);  // dup2 clears close-on-exec on the target
        ::close(fd);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
}

}  // namespace

void prepare() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            reopen_on_null(fd);
        }
    }
}

void release_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::isatty(fd) == 1) {
            reopen_on_null(fd);
        }
    }
}

}  // namespace arborix::cli::console
