#include "core/engine/run_contract.hpp"

namespace arborix::engine {

RunContext RunContext::settings_copy() const {
    RunContext copy;
    copy.initialize_hook = initialize_hook;
    copy.compute_hook = compute_hook;
    copy.walk_trees = walk_trees;
    copy.storage_interval = storage_interval;
    copy.next_storage_time = next_storage_time;
    copy.storage_components = storage_components;
    copy.derivative_storage = derivative_storage;
    copy.history_references = history_references;
    return copy;
}

}  // namespace arborix::engine
