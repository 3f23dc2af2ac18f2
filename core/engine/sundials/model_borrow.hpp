// The model borrow scope and the deferred evaluation error: how the library's
// callbacks reach the model the running solver integrates, and how a model
// evaluation that fails inside a callback (which the library gives no way to
// fail) is kept until the integration ends.
//
// Per thread there are two independent sets, one per solver kind (`Bdf`,
// `Dae`); each holds the lent model (none outside a scope) and the deferred
// error. The library calls the callbacks synchronously on the thread that
// called it, so a per-thread slot reaches the right model; concurrent runs on
// different threads never see each other's. Nothing is locked.
//
// A `ModelBorrow` opens the scope of its kind for its lifetime: opening
// discards a deferred error left on this thread, closing (also by an
// exception leaving the scope) empties the slot, so no failure can leave a
// scope open. Nesting two scopes of one kind on a thread, or reaching the
// model outside a scope, breaks an invariant of the solvers that no run input
// can reach: the process ends with "BdfSolver::ModelBorrow: nested borrow
// detected" / "BdfSolver::with_model called outside ModelBorrow scope" (and
// the same with DaeSolver). Cost: a thread-local access per operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/model.hpp"

namespace arborix::engine::sundials {

enum class BorrowKind : std::uint8_t { Bdf, Dae };

class ModelBorrow {
  public:
    // Clears the kind's deferred error, then lends the model (ends the process
    // when a model of this kind is already lent on this thread).
    ModelBorrow(BorrowKind kind, model::Model& model);
    ~ModelBorrow() { close(); }
    ModelBorrow(const ModelBorrow&) = delete;
    ModelBorrow& operator=(const ModelBorrow&) = delete;

    // Ends the loan now (the destructor does nothing more).
    void close() noexcept;

  private:
    BorrowKind kind_;
    bool open_ = true;
};

// The lent model of the kind; ends the process outside a scope.
model::Model& lent_model(BorrowKind kind);

// Runs `body` with the lent model (see `lent_model`).
template <class Body>
decltype(auto) with_model(BorrowKind kind, Body&& body) {
    return static_cast<Body&&>(body)(lent_model(kind));
}

// Keeps the text unless an error is already deferred: the first failure of an
// integration is the one reported.
void defer_error(BorrowKind kind, std::string text);

// Removes the deferred text and answers it (none when there is none).
std::optional<std::string> take_deferred_error(BorrowKind kind);

}  // namespace arborix::engine::sundials
