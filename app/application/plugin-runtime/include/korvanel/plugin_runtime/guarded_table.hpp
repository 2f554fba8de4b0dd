#pragma once
// One table with the mutex that guards it: the table is reached only through
// an `Access`, which holds the mutex for as long as it lives. Any thread except
// the audio thread; never hold an access across a wait for another thread.

#include <mutex>

namespace korvanel::plugin_runtime {

template <typename Table>
class GuardedTable {
public:
    template <typename T>
    class Access {
    public:
        T* operator->() const noexcept { return table_; }
        T& operator*() const noexcept { return *table_; }

    private:
        friend GuardedTable;
        Access(std::mutex& mutex, T& table) : lock_(mutex), table_(&table) {}

        std::unique_lock<std::mutex> lock_;
        T* table_;
    };

    [[nodiscard]] Access<Table> lock() { return Access<Table>(mutex_, table_); }
    [[nodiscard]] Access<const Table> lock() const { return Access<const Table>(mutex_, table_); }

private:
    mutable std::mutex mutex_;
    Table table_{};
};

} // namespace korvanel::plugin_runtime
