// The windowed mode of the executable: run() assembles the desktop
// application on the GTK shell and hands the main thread to the shell's loop
// until the application exits; the process then ends with the loop's exit
// code. The command line calls it when the program is started without
// arguments, after it has let go of the terminal.
//
// In order: the three start lines on standard output; the managed states,
// each built just before it is registered; the hooks and handlers (set-up,
// run events, window events, menu, the command router); the application
// context, built on a thread of its own with an 8 MiB stack and waited for;
// the shell made from the context; its loop, which creates the main window,
// runs the set-up hook and reports Ready. The pages' shell, dialog and file
// operations are the shell's own, allowed by the context's permissions: there
// is nothing to register for them.
//
// Threads: the calling thread becomes the main thread (call it on the
// process's main thread, before anything touched GTK). Failure: every failure
// of start-up ends the process: the context thread not created ("unable to
// create thread with 8MiB stack: {reason}" on standard error), a state type
// given twice, a failed set-up hook ("Failed to setup app: {error}").
#pragma once

namespace arborix::app {

[[noreturn]] void run();

}  // namespace arborix::app
