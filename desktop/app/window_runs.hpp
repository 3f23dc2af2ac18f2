// The runs of a document window that closes: a window's simulation,
// calibration, sensitivity and uncertainty runs read and write its state
// (models, results, output files) to their ends, so a close stops every one
// of them that is going, as its Stop button does (the kind's "Stop
// requested ..." line, then its stop flag), and waits until each has ended.
// Unlike a Stop, a close gives the run up first (RunningMarks::abandon): the
// run ends without putting its results in place, so the window's earlier
// output files stay whole, as they were, instead of being replaced by the
// part the stopped run computed; the user is told so by the close question.
// Its thread has then ended, and the close goes on to remove the window's
// state: nothing of a closed window runs or writes after it has gone.
//
// Ownership: WindowRuns shares the managers (absent ones are skipped).
// Threads: a command task, never the main thread or a run's own thread: the
// wait blocks until each run reaches its next stop check and has discarded
// its staged files. Cost: nothing without a run; with one, the time
// to its next stop check (a progress report).
// Failure: none reported; a stop that cannot be asked (a poisoned lock) is
// not waited for.
#pragma once

#include <memory>
#include <string_view>

namespace arborix::modelling {
class ModelManager;
}
namespace arborix::runs {
class SimulationManager;
class CalibrationManager;
class SensitivityManager;
class UncertaintyManager;
}  // namespace arborix::runs

namespace arborix::app {

struct WindowRuns {
    std::shared_ptr<modelling::ModelManager> models;
    std::shared_ptr<runs::SimulationManager> simulations;
    std::shared_ptr<runs::CalibrationManager> calibrations;
    std::shared_ptr<runs::SensitivityManager> sensitivities;
    std::shared_ptr<runs::UncertaintyManager> uncertainties;
};

// Stops every run of the window `label` that is going, then waits for each.
void stop_window_runs(const WindowRuns& managers, std::string_view label);

// Forgets what the run managers keep of the closed window `label` (its
// settings, results and stop flags), once its runs have ended, and gives the
// memory that frees back to the system: a closed window's memory returns.
void forget_window_runs(const WindowRuns& managers, std::string_view label);

// Asks every run of the window `label` that is going to stop, and returns at
// once (any thread, the main thread too: each ask is one flag set under its
// manager's lock). A window that is sure to close asks at the close request,
// so that its runs wind down while its page settles the close.
void request_window_runs_stop(const WindowRuns& managers, std::string_view label);

}  // namespace arborix::app
