// examples-check FOLDER: validates the examples manifest ("examples.json") of
// a delivered examples folder the way the application does when it loads the
// catalogue, for whoever writes the catalogue, and then each example's
// workspace: it must open on its results (a chart item with a curve) and, for
// an example of an analysis, with that analysis ready to start (an enabled
// target and source). Prints every error ("error: ") on standard error and
// every warning ("warning: ") on standard output; exits with 1 when there are
// errors, 2 on wrong usage, else 0.
#include <cstdio>
#include <string>

#include "desktop/examples/manifest.hpp"
#include "tools/examples-check/workspace_checks.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: examples-check FOLDER\n", stderr);
        return 2;
    }
    auto load = arborix::examples::load_examples_manifest(argv[1]);
    if (!load) {
        for (const std::string& message : load.error()) std::fprintf(stderr, "error: %s\n", message.c_str());
        return 1;
    }
    for (const std::string& warning : load->warnings) std::printf("warning: %s\n", warning.c_str());
    const auto faults = arborix::examples_check::check_example_workspaces(argv[1], load->manifest);
    for (const std::string& fault : faults) std::fprintf(stderr, "error: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
