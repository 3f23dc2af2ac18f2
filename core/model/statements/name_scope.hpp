// The name sets of the statement parser: the names defined so far (what an
// equation or a condition may use) and the names assigned on every path so far.
//
// The body of a for, while or if statement is parsed against the sets as they
// stand at its header and may add names of its own, which the statement then
// keeps or drops. A body therefore gets a scope of its own that sees its
// enclosing scope without copying it: `insert` keeps only names that no
// enclosing scope holds, and `own` answers exactly what the body added. Every
// list a scope answers is in ascending byte order without repeats.
//
// The outermost scope starts from the names a model declared before its
// statements, up to a million of them. It reads them where its caller keeps
// them instead of copying them into a set: in place when they come in byte
// order without repeats (the build sorts them), else through a sorted list of
// views. The names a scope adds go into a compact set (name_set.hpp): in node
// sets, two of them, they cost more than the components they name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/statements/name_set.hpp"

namespace arborix::model {

class NameScope {
  public:
    // An empty scope with no enclosing one.
    NameScope() = default;
    // A scope holding the given names, which it reads in place: they must
    // outlive the scope and not change while it is in use.
    explicit NameScope(std::span<const std::string> names) {
        const auto not_ascending = [](const std::string& a, const std::string& b) { return !(a < b); };
        if (std::adjacent_find(names.begin(), names.end(), not_ascending) == names.end()) {
            given_ = names;
            return;
        }
        given_views_.assign(names.begin(), names.end());
        std::sort(given_views_.begin(), given_views_.end());
        given_views_.erase(std::unique(given_views_.begin(), given_views_.end()), given_views_.end());
    }
    // An empty scope inside `enclosing`, which must outlive it and not change
    // while it is in use.
    explicit NameScope(const NameScope* enclosing) : enclosing_(enclosing) {}

    // The name is in this scope or an enclosing one (exact text).
    bool contains(std::string_view name) const {
        for (const NameScope* scope = this; scope != nullptr; scope = scope->enclosing_) {
            if (scope->holds(name)) return true;
        }
        return false;
    }
    // Adds the name unless the scope or an enclosing one already holds it.
    void insert(std::string_view name) {
        if (!contains(name)) own_.insert(name);
    }
    // Makes room for `names` more names of at most `bytes` bytes together (see
    // NameSet::reserve); names an enclosing scope holds leave theirs unused.
    void reserve(std::size_t names, std::size_t bytes) { own_.reserve(names, bytes); }
    template <class Names>
    void insert_all(const Names& names) {
        for (const auto& name : names) insert(name);
    }

    // The names this scope added (not those of enclosing scopes).
    std::vector<std::string> own_names() const {
        if (!given_views_.empty()) return merged(given_views_);
        return merged(given_);
    }
    // Every name of this scope and the enclosing ones.
    std::vector<std::string> all_names() const {
        // The outermost scope's own lists are already in order: a model's
        // top level holds every name of the model, a million of them at most.
        if (enclosing_ == nullptr) return own_names();
        std::set<std::string, std::less<>> all;
        for (const NameScope* scope = this; scope != nullptr; scope = scope->enclosing_) {
            all.insert(scope->given_.begin(), scope->given_.end());
            for (const std::string_view name : scope->given_views_) all.emplace(name);
            for (const std::string_view name : scope->own_.sorted()) all.emplace(name);
        }
        return {all.begin(), all.end()};
    }

  private:
    // The given names and the added ones in one ascending list (no name is
    // both: `insert` skips the given ones).
    template <class Given>
    std::vector<std::string> merged(const Given& given) const {
        std::vector<std::string> names;
        names.reserve(given.size() + own_.size());
        auto next = given.begin();
        for (const std::string_view added : own_.sorted()) {
            for (; next != given.end() && std::string_view(*next) < added; ++next) names.emplace_back(*next);
            names.emplace_back(added);
        }
        for (; next != given.end(); ++next) names.emplace_back(*next);
        return names;
    }

    // The name is one of this scope's own (given or added).
    bool holds(std::string_view name) const {
        if (own_.contains(name)) return true;
        if (!given_views_.empty()) return std::binary_search(given_views_.begin(), given_views_.end(), name);
        return std::binary_search(given_.begin(), given_.end(), name, std::less<>());
    }

    const NameScope* enclosing_ = nullptr;
    // The given names when they came in byte order without repeats.
    std::span<const std::string> given_;
    // Otherwise views of them, sorted, without repeats.
    std::vector<std::string_view> given_views_;
    // The names added by `insert`.
    NameSet own_;
};

}  // namespace arborix::model
