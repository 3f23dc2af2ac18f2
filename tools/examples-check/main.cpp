// examples-check FOLDER: validates the examples manifest ("examples.json") of
// a delivered examples folder the way the application does when it loads the
// catalogue, for whoever writes the catalogue. Prints every error ("error: ")
// on standard error and every warning ("warning: ") on standard output; exits
// with 1 when the manifest has errors, 2 on wrong usage, else 0.
#include <cstdio>
#include <string>

#include "desktop/examples/manifest.hpp"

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
    return 0;
}
