// The name sets of the statement parser: the names defined so far (what an
// equation or a condition may use) and the names assigned on every path so far.
//
// The body of a for, while or if statement is parsed against the sets as they
// stand at its header and may add names of its own, which the statement then
// keeps or drops. A body therefore gets a scope of its own that sees its
// enclosing scope without copying it: `insert` keeps only names that no
// enclosing scope holds, and `own` answers exactly what the body added. Every
// list a scope answers is in ascending byte order without repeats.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::model {

class NameScope {
  public:
    // An empty scope with no enclosing one.
    NameScope() = default;
    // A scope holding the given names.
    explicit NameScope(std::span<const std::string> names) : own_(names.begin(), names.end()) {}
    // An empty scope inside `enclosing`, which must outlive it and not change
    // while it is in use.
    explicit NameScope(const NameScope* enclosing) : enclosing_(enclosing) {}

    // The name is in this scope or an enclosing one (exact text).
    bool contains(std::string_view name) const {
        for (const NameScope* scope = this; scope != nullptr; scope = scope->enclosing_) {
            if (scope->own_.contains(name)) return true;
        }
        return false;
    }

    // Adds the name unless the scope or an enclosing one already holds it.
    void insert(std::string_view name) {
        if (!contains(name)) own_.emplace(name);
    }
    template <class Names>
    void insert_all(const Names& names) {
        for (const auto& name : names) insert(name);
    }

    // The names this scope added (not those of enclosing scopes).
    const std::set<std::string, std::less<>>& own() const noexcept { return own_; }
    std::vector<std::string> own_names() const { return {own_.begin(), own_.end()}; }
    // Every name of this scope and the enclosing ones.
    std::vector<std::string> all_names() const {
        // A scope of its own is its own set, already in order: a model's
        // top level holds every name of the model, a million of them at most.
        if (enclosing_ == nullptr) return own_names();
        std::set<std::string, std::less<>> all;
        for (const NameScope* scope = this; scope != nullptr; scope = scope->enclosing_)
            all.insert(scope->own_.begin(), scope->own_.end());
        return {all.begin(), all.end()};
    }

  private:
    const NameScope* enclosing_ = nullptr;
    std::set<std::string, std::less<>> own_;
};

}  // namespace arborix::model
