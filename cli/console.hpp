// The console layer of the executable.
//
// With arguments, Arborix is a console tool that prints to the standard
// streams it inherited. Without arguments it is the desktop application,
// which lets go of the terminal before its windows open.
#pragma once

namespace arborix::cli::console {

// Run once at start-up, before anything is printed. A closed pipe on the
// other end (`arborix ... | head -1`) must not kill the program, so SIGPIPE
// is ignored and such writes simply fail; standard descriptors 0-2 that the
// parent left closed are opened on /dev/null, so that output to them is
// discarded and no file opened later can take their place.
void prepare();

// Lets go of the terminal before the desktop's windows open: reopens on
// /dev/null, in the order input, output, error, each standard stream that is
// a terminal. A stream redirected to a file or a pipe is kept, so that the
// desktop's status lines still reach a log the user asked for. Failures are
// ignored: the start goes on either way.
void release_standard_streams();

}  // namespace arborix::cli::console
