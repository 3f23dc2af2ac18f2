// The console layer: a start without arguments lets go of the terminal but
// keeps standard streams that the user redirected to a file or a pipe.

#include "cli/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace arborix::cli {
namespace console_test {

// The device and inode of what `fd` is open on.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t rdev = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_rdev};
}

Identity identity_of_path(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_rdev};
}

// In a child process, puts each standard stream on what the case says, runs
// release_standard_streams and answers a bit per stream that now is
// /dev/null (bit 0: input, 1: output, 2: error), or -1 on a set-up failure.
enum class On { Terminal, Pipe, File };

int released_streams(On input, On output, On error, const std::string& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        int controller = -1;
        int terminal = -1;
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) ::_exit(100);
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) ::_exit(101);
        const int regular = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (regular < 0) ::_exit(102);
        const On wanted[3] = {input, output, error};
        Identity before[3];
        for (int fd = 0; fd < 3; ++fd) {
            const int source = wanted[fd] == On::Terminal ? terminal
                               : wanted[fd] == On::Pipe   ? pipe_ends[fd == 0 ? 0 : 1]
                                                          : regular;
            if (::dup2(source, fd) < 0) ::_exit(103);
            before[fd] = identity(fd);
        }
        console::release_standard_streams();
        const Identity null_device = identity_of_path("/dev/null");
        int released = 0;
        for (int fd = 0; fd < 3; ++fd) {
            const Identity now = identity(fd);
            if (now == null_device)
                released |= 1 << fd;
            else if (!(now == before[fd]))
                ::_exit(104);  // neither kept nor released
        }
        ::_exit(released);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code >= 100 ? -1 : code;
}

TEST(Console, ReleasingKeepsRedirectedStreamsAndLetsGoOfTerminals) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("arborix_console_" + std::to_string(::getpid()))).string();
    struct Case {
        On input, output, error;
        int released;
    };
    const Case cases[] = {
        {On::Terminal, On::Terminal, On::Terminal, 0b111},  // started from a terminal
        {On::Terminal, On::File, On::Terminal, 0b101},      // arborix > log
        {On::Terminal, On::Pipe, On::File, 0b001},          // arborix 2> err | tee
        {On::Pipe, On::Pipe, On::Pipe, 0b000},              // started by another program
        {On::File, On::Terminal, On::File, 0b010},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(released_streams(c.input, c.output, c.error, file), c.released)
            << static_cast<int>(c.input) << static_cast<int>(c.output) << static_cast<int>(c.error);
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace arborix::cli
