/*
 * Checks that a model can be lent to code that looks it up by borrow kind alone. While a
 * ModelBorrow is alive, lent_model and with_model reach its model under that kind, and defer_error
 * and take_deferred_error pass a message under the same kind. Both the lent model and the pending
 * message are held per kind and per thread, so the tests keep two kinds open together, reopen a
 * kind after a throw and run two threads at once. Opening a kind twice, or asking for a model with
 * no scope open, ends the process.
 */
#include "core/engine/sundials/model_borrow.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace arborix::engine::sundials {
namespace model_borrow_test {

TEST(ModelBorrow, TheFirstDeferredErrorWinsAndEachKindKeepsItsOwn) {
    model::Model model("borrowed");
    ModelBorrow bdf(BorrowKind::Bdf, model);
    ModelBorrow dae(BorrowKind::Dae, model);
    defer_error(BorrowKind::Bdf, "first");
    defer_error(BorrowKind::Bdf, "second");
    defer_error(BorrowKind::Dae, "dae");
    // Taking a message also clears it, so the next take yields nullopt; "second" was dropped on
    // arrival, not queued behind "first".
    EXPECT_EQ(take_deferred_error(BorrowKind::Bdf), "first");
    EXPECT_EQ(take_deferred_error(BorrowKind::Bdf), std::nullopt);
    EXPECT_EQ(take_deferred_error(BorrowKind::Dae), "dae");
    EXPECT_EQ(&lent_model(BorrowKind::Bdf), &model);
}

TEST(ModelBorrow, OpeningDiscardsAStaleErrorAndAThrowCannotLeaveAScopeOpen) {
    model::Model model("borrowed");
    {
        ModelBorrow borrow(BorrowKind::Bdf, model);
        // Left untaken, so that a later scope of the same kind would report it if opening did not
        // clear it.
        defer_error(BorrowKind::Bdf, "stale");
    }
    try {
        ModelBorrow borrow(BorrowKind::Bdf, model);
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    // Not a nested borrow: the thrown-through scope was closed.
    ModelBorrow again(BorrowKind::Bdf, model);
    EXPECT_EQ(take_deferred_error(BorrowKind::Bdf), std::nullopt);
    EXPECT_EQ(with_model(BorrowKind::Bdf, [](model::Model& lent) { return &lent; }), &model);
}

TEST(ModelBorrowDeathTest, BrokenInvariantsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    model::Model model("borrowed");
    EXPECT_DEATH(
        {
            ModelBorrow outer(BorrowKind::Bdf, model);
            ModelBorrow inner(BorrowKind::Bdf, model);
        },
        "BdfSolver::ModelBorrow: nested borrow detected");
    EXPECT_DEATH(
        {
            ModelBorrow outer(BorrowKind::Dae, model);
            ModelBorrow inner(BorrowKind::Dae, model);
        },
        "DaeSolver::ModelBorrow: nested borrow detected");
    // The scopes above were opened only in the death tests' child processes, so neither kind has a
    // model lent here.
    EXPECT_DEATH(lent_model(BorrowKind::Bdf), "BdfSolver::with_model called outside ModelBorrow scope");
    EXPECT_DEATH(lent_model(BorrowKind::Dae), "DaeSolver::with_model called outside ModelBorrow scope");
}

TEST(ModelBorrowConcurrency, EachThreadLendsItsOwnModel) {
    model::Model first("first");
    model::Model second("second");
    bool first_sees_own = false;
    bool second_sees_own = false;
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) {
            ModelBorrow borrow(BorrowKind::Bdf, first);
            defer_error(BorrowKind::Bdf, "a");
            first_sees_own =
                &lent_model(BorrowKind::Bdf) == &first && take_deferred_error(BorrowKind::Bdf) == "a";
            // Returning at the first mismatch keeps the flag false; another pass could overwrite
            // it with true.
            if (!first_sees_own) return;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i) {
            ModelBorrow borrow(BorrowKind::Bdf, second);
            defer_error(BorrowKind::Bdf, "b");
            second_sees_own =
                &lent_model(BorrowKind::Bdf) == &second && take_deferred_error(BorrowKind::Bdf) == "b";
            if (!second_sees_own) return;
        }
    });
    // Both joins must come before the flags are read, as the threads write them without a lock.
    a.join();
    b.join();
    EXPECT_TRUE(first_sees_own);
    EXPECT_TRUE(second_sees_own);
}

}  // namespace
}  // namespace arborix::engine::sundials
