// What code leaves on the standard streams when they are pipes, as
// they are for a program whose output goes to another program or a file: the
// code runs in a child process whose standard output and error are pipes,
// buffered as the C library buffers a pipe (fully, not by line), and which
// ends with _exit right after it, as a process ends that is killed or calls
// std::_Exit. Only what the code wrote through to the pipes is there; what it
// left in a buffer is lost, as it is in a real log.
//
// Ownership: nothing outlives the call. Threads: call it from a test's main
// thread; the child runs a copy of the process with only the calling thread.
// Cost: one fork. Failure: a failed pipe, fork or child is an error text.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <functional>
#include <string>

namespace arborix::testing {

struct PipedOutput {
    std::string out;  // standard output (with standard error too, when they share one pipe)
    std::string err;
};

// Runs `body` in the child; `one_pipe` makes standard error the same pipe as
// standard output (as "2>&1" does), so the order of lines on both shows.
inline std::expected<PipedOutput, std::string> run_with_piped_output(const std::function<void()>& body,
                                                                     bool one_pipe = false) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0) return std::unexpected(std::string("pipe failed"));
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(std::string("pipe failed"));
    }
    // Nothing of this process's buffers goes to the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected(std::string("fork failed"));
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(one_pipe ? out[1] : err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        // Buffered as a pipe is when the process starts on one.
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        body();
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    PipedOutput answer;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&answer.out, &answer.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, std::size_t(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(std::string("the child did not end normally"));
    return answer;
}

}  // namespace arborix::testing
