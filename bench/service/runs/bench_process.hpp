// What the whole-run benchmarks share: a temporary folder, the processor time
// of this process and of its named threads (and how long those waited for a
// processor), the machine's load, a file's
// bytes, and this benchmark program started again as a child that runs one
// benchmark with some environment variables set.
//
// A child is how a benchmark compares worker counts in one program: the
// worker pools' sizes are fixed when a process first uses them (from
// ARBORIX_LIGHT_WORKERS and ARBORIX_ANALYSIS_WORKERS), so each count runs in
// a process of its own. The child's standard output goes to /dev/null; it
// hands its figures back in a file the parent names.
//
// Threads: none of their own; call from the benchmark's thread. Failure: the
// folder and the children throw std::runtime_error, which the benchmarks turn
// into SkipWithError.
#pragma once

#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace arborix::bench {

// A fresh folder under the temporary directory, removed with what it holds.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "arborix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Processor seconds (user and system) of this process's threads so far.
inline double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor seconds of this process's threads named `name` (from /proc).
inline double threads_cpu_seconds(std::string_view name) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0.0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != name) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int k = 3; k <= 15 && rest >> field; ++k) {
            if (k == 14) utime = std::stod(field);
            if (k == 15) stime = std::stod(field);
        }
        total += (utime + stime) / tick;
    }
    return total;
}

// Where the threads of a name spent their time: running, and ready to run
// but waiting for a processor (the machine's load); the rest of their wall
// time they were blocked (waiting for work, a lock, a file).
struct ThreadTimes {
    double running = 0.0;
    double waiting_for_processor = 0.0;
};

// The times of this process's threads named `name` so far (from
// /proc/self/task/*/schedstat, in nanoseconds there).
inline ThreadTimes threads_times(std::string_view name) {
    ThreadTimes total;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != name) continue;
        std::ifstream stat(entry.path() / "schedstat");
        double running = 0, waiting = 0;
        if (stat >> running >> waiting) {
            total.running += running * 1e-9;
            total.waiting_for_processor += waiting * 1e-9;
        }
    }
    return total;
}

// The times of the calling thread so far (from /proc/thread-self/schedstat):
// a pool's caller is the last worker of its own batches.
inline ThreadTimes this_thread_times() {
    ThreadTimes total;
    std::ifstream stat("/proc/thread-self/schedstat");
    double running = 0, waiting = 0;
    if (stat >> running >> waiting) {
        total.running = running * 1e-9;
        total.waiting_for_processor = waiting * 1e-9;
    }
    return total;
}

// The machine's one-minute load average (-1 when it cannot be read).
inline double load_average() {
    double load[1] = {0.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This program again, running the benchmark named `benchmark` (matched
// whole, with its "/..." suffix) with `variables` ("NAME=value") set over
// this process's environment (a "NAME" without "=" is removed from it).
// Answers the child's process id; wait for it with wait_for_child. Several
// may run at once.
inline pid_t start_child(std::string_view benchmark, const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& variable : variables) {
            const std::string_view name = std::string_view(variable).substr(0, variable.find('='));
            if (entry.substr(0, entry.find('=')) == name) replaced = true;
        }
        if (!replaced) environment.emplace_back(entry);
    }
    for (const auto& variable : variables)
        if (variable.find('=') != std::string::npos) environment.push_back(variable);
    std::vector<char*> envp;
    for (auto& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = fmt::format("--benchmark_filter=^{}/", benchmark);
    std::string quiet = "--benchmark_out=/dev/null";
    char* argv[] = {program.data(), filter.data(), quiet.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}", benchmark));
    return pid;
}

// Waits for a child of start_child; throws when it did not end well.
inline void wait_for_child(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child run failed");
}

}  // namespace arborix::bench
