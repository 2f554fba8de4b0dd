#pragma once
// The registered state of the application: one shared object per type, found
// by type, kept from registration until `release_all`, which frees them in
// reverse registration order. Thread-safe; lookups never wait for a writer for
// longer than one registration. A lookup of a type never registered stops the
// process with "state() called before manage() for {}" (`state`, `shared`),
// or answers null (`find`).

#include "korvanel/shell/type_name.hpp"

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace korvanel::shell {

class StateRegistry {
public:
    // False (and `state` dropped) when the type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return insert(typeid(T), type_name<T>(), std::shared_ptr<void>(std::move(state)));
    }

    template <class T>
    [[nodiscard]] std::shared_ptr<T> find() const {
        return std::static_pointer_cast<T>(lookup(typeid(T)));
    }

    template <class T>
    [[nodiscard]] std::shared_ptr<T> shared() const {
        return std::static_pointer_cast<T>(lookup_or_stop(typeid(T), type_name<T>()));
    }

    template <class T>
    [[nodiscard]] T& state() const {
        return *shared<T>();
    }

    // Type names in registration order.
    [[nodiscard]] std::vector<std::string> registration_order() const;
    [[nodiscard]] std::size_t size() const;

    // Drops every registration, the newest first, outside the lock (a
    // destructor may look up state that is still registered).
    void release_all();

private:
    struct Entry {
        std::type_index type;
        std::string name;
        std::shared_ptr<void> state;
    };
    bool insert(std::type_index type, std::string_view name, std::shared_ptr<void> state);
    [[nodiscard]] std::shared_ptr<void> lookup(std::type_index type) const;
    [[nodiscard]] std::shared_ptr<void> lookup_or_stop(std::type_index type, std::string_view name) const;

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_; // registration order; a few dozen, searched linearly
};

} // namespace korvanel::shell
