#include "core/model/statements/name_set.hpp"

#include <algorithm>
#include <functional>

namespace arborix::model {

std::string_view NameSet::name_at(std::uint32_t number) const noexcept {
    const std::size_t start = starts_[number];
    const std::size_t end = number + 1 < starts_.size() ? starts_[number + 1] : text_.size();
    return std::string_view(text_).substr(start, end - start);
}

std::size_t NameSet::slot_of(std::string_view name) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(name);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = slots_[slot];
        if (held == 0 || name_at(held - 1) == name) return slot;
    }
}

bool NameSet::contains(std::string_view name) const noexcept {
    return !slots_.empty() && slots_[slot_of(name)] != 0;
}

void NameSet::insert(std::string_view name) {
    // At most half full, so that a probe stays short and always ends.
    if ((starts_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t slot = slot_of(name);
    if (slots_[slot] != 0) return;
    starts_.push_back(text_.size());
    text_.append(name);
    slots_[slot] = static_cast<std::uint32_t>(starts_.size());
}

void NameSet::reserve(std::size_t names, std::size_t bytes) {
    const std::size_t count = starts_.size() + names;
    if (count > starts_.capacity()) starts_.reserve(std::max(count, starts_.capacity() * 2));
    const std::size_t length = text_.size() + bytes;
    if (length > text_.capacity()) text_.reserve(std::max(length, text_.capacity() * 2));
    std::size_t slot_count = std::max<std::size_t>(16, slots_.size());
    while (count * 2 > slot_count) slot_count *= 2;
    if (slot_count != slots_.size()) rehash(slot_count);
}

void NameSet::grow() { rehash(std::max<std::size_t>(16, slots_.size() * 2)); }

void NameSet::rehash(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t number = 0; number < starts_.size(); ++number) {
        std::size_t slot = std::hash<std::string_view>{}(name_at(number)) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = number + 1;
    }
}

std::vector<std::string_view> NameSet::sorted() const {
    std::vector<std::string_view> names;
    names.reserve(starts_.size());
    for (std::uint32_t number = 0; number < starts_.size(); ++number) names.push_back(name_at(number));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace arborix::model
