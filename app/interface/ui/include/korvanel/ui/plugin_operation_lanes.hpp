#pragma once
// Plug-in operations, each run inside a task of the application's pool as
// soon as every operation posted before it whose scope overlaps its own has
// ended: those of one track or instance run one at a time in the order
// posted, those of other tracks go on meanwhile, and one that spans
// everything waits for all before it and holds up all after it. `post` may be
// called from any thread and never waits for an operation; when no task can
// be started it fails with the pool's text, and that operation and those
// still waiting are dropped unrun. Once the pool shuts down, the operations not
// yet started are dropped.
// A job must not throw.

#include "korvanel/ui/plugin_operation_scope.hpp"

#include "korvanel/shell/task_pool.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvanel::ui {

class PluginOperationLanes {
public:
    using Job = std::move_only_function<void()>;

    std::expected<void, std::string> post(shell::TaskPool& pool, PluginOperationScope scope, Job job);

private:
    struct Operation {
        PluginOperationScope scope;
        Job job;
        bool started = false;
    };
    // Shared with the tasks that run the operations, which may outlive the lanes.
    struct Lanes {
        std::mutex mutex;
        std::list<Operation> operations; // posted and not yet ended, in the order posted
    };
    using Position = std::list<Operation>::iterator;

    class Runner;

    // Starts every waiting operation that no earlier one holds back.
    static void start_ready(const std::shared_ptr<Lanes>& lanes, shell::TaskPool& pool);

    std::shared_ptr<Lanes> lanes_ = std::make_shared<Lanes>();
};

} // namespace korvanel::ui
