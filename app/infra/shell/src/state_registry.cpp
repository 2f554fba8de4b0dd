/*
 * Keeps shared objects keyed by their C++ type, in the order they were registered. Lookups share
 * the lock and return an owning pointer, so an object found stays alive even if the registry lets
 * go of it meanwhile. Releasing goes from the newest entry to the oldest, with the lock dropped
 * around each destruction.
 */
#include "korvanel/shell/state_registry.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <algorithm>
#include <mutex>

namespace korvanel::shell {

bool StateRegistry::insert(std::type_index type, std::string_view name, std::shared_ptr<void> state) {
    std::unique_lock lock(mutex_);
    const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.type == type; });
    if (known) {
        lock.unlock(); // the refused object is dropped outside the lock
        return false;
    }
    // Appending keeps the vector in registration order, which release_all walks backwards.
    entries_.push_back(Entry{type, std::string(name), std::move(state)});
    return true;
}

std::shared_ptr<void> StateRegistry::lookup(std::type_index type) const {
    std::shared_lock lock(mutex_);
    for (const Entry& entry : entries_) {
        if (entry.type == type) return entry.state;
    }
    return nullptr;
}

std::shared_ptr<void> StateRegistry::lookup_or_stop(std::type_index type, std::string_view name) const {
    auto state = lookup(type);
    // The name only serves the message; the match is by type.
    if (!state) daw::core::fatal_invariant("state() called before manage() for " + std::string(name));
    return state;
}

std::vector<std::string> StateRegistry::registration_order() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.name);
    return names;
}

std::size_t StateRegistry::size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

void StateRegistry::release_all() {
    // The list is read afresh each round, so an entry added by a destructor is released as well.
    for (;;) {
        std::shared_ptr<void> newest;
        {
            std::unique_lock lock(mutex_);
            if (entries_.empty()) return;
            newest = std::move(entries_.back().state);
            entries_.pop_back();
        }
        // The destructor may call back into the registry, which would deadlock under the lock.
        // With a then b registered, b goes first and can still look up a.
        newest.reset();
    }
}

} // namespace korvanel::shell
