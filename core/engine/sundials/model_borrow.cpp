/*
 * Holds one loan and one deferred error per borrow kind on each thread. A scope sets the loan,
 * callbacks reach it through `lent_model`, and closing clears the loan alone, so a deferred error
 * outlives its scope until it is taken or the next scope of that kind opens.
 */
#include "core/engine/sundials/model_borrow.hpp"

#include <cstdlib>
#include <utility>

#include "core/utils/console_lines.hpp"

namespace arborix::engine::sundials {

namespace {

struct BorrowSet {
    model::Model* lent = nullptr;
    std::optional<std::string> deferred;
};

// Indexed by the enumerator's value, Bdf 0 and Dae 1; a further kind needs a larger array.
thread_local BorrowSet borrow_sets[2];

BorrowSet& set_of(BorrowKind kind) { return borrow_sets[static_cast<std::size_t>(kind)]; }

[[noreturn]] void end_process(const char* message) {
    utils::print_error_line(message);
    std::abort();
}

}  // namespace

ModelBorrow::ModelBorrow(BorrowKind kind, model::Model& model) : kind_(kind) {
    BorrowSet& set = set_of(kind);
    set.deferred.reset();
    if (set.lent != nullptr)
        end_process(kind == BorrowKind::Bdf ? "BdfSolver::ModelBorrow: nested borrow detected"
                                            : "DaeSolver::ModelBorrow: nested borrow detected");
    set.lent = &model;
}

void ModelBorrow::close() noexcept {
    // A repeated close must not empty a slot that a later scope has filled.
    if (!open_) return;
    open_ = false;
    set_of(kind_).lent = nullptr;
}

model::Model& lent_model(BorrowKind kind) {
    model::Model* lent = set_of(kind).lent;
    if (lent == nullptr)
        end_process(kind == BorrowKind::Bdf ? "BdfSolver::with_model called outside ModelBorrow scope"
                                            : "DaeSolver::with_model called outside ModelBorrow scope");
    return *lent;
}

void defer_error(BorrowKind kind, std::string text) {
    BorrowSet& set = set_of(kind);
    if (!set.deferred) set.deferred = std::move(text);
}

std::optional<std::string> take_deferred_error(BorrowKind kind) {
    // A plain move would leave the optional engaged, and `defer_error` would then ignore the next
    // failure.
    return std::exchange(set_of(kind).deferred, std::nullopt);
}

}  // namespace arborix::engine::sundials
