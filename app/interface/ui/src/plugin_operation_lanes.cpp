#include "korvanel/ui/plugin_operation_lanes.hpp"

#include <algorithm>
#include <utility>

namespace korvanel::ui {
namespace {

template <class Position>
bool held_back(Position first, Position position) {
    return std::any_of(first, position, [&](const auto& earlier) { return earlier.scope.overlaps(position->scope); });
}

} // namespace

// The task of one started operation. Dropped unrun (the pool refused it or
// shut down), it takes its operation out and drops every one not yet
// started, as a pool that cannot run tasks any more leaves them nowhere to
// run. Never made or dropped under the lanes' lock.
class PluginOperationLanes::Runner {
public:
    Runner(std::shared_ptr<Lanes> lanes, shell::TaskPool& pool, Position position)
        : lanes_(std::move(lanes)), pool_(&pool), position_(position) {}
    Runner(Runner&& other) noexcept
        : lanes_(std::move(other.lanes_)), pool_(other.pool_), position_(other.position_) {}
    Runner& operator=(Runner&&) = delete;
    ~Runner() {
        if (!lanes_) return;
        std::vector<Job> dropped; // released after the lock: a dropped call answers its caller
        const std::scoped_lock lock(lanes_->mutex);
        dropped.push_back(std::move(position_->job));
        lanes_->operations.erase(position_);
        for (Operation& operation : lanes_->operations) {
            if (!operation.started) dropped.push_back(std::move(operation.job));
        }
        std::erase_if(lanes_->operations, [](const Operation& operation) { return !operation.started; });
    }

    void operator()(const shell::TaskToken& token) {
        if (token.cancelled()) return; // ends as a dropped task
        const std::shared_ptr<Lanes> lanes = std::move(lanes_);
        Job job;
        {
            const std::scoped_lock lock(lanes->mutex);
            job = std::move(position_->job);
        }
        job();
        job = nullptr;
        {
            const std::scoped_lock lock(lanes->mutex);
            lanes->operations.erase(position_);
        }
        start_ready(lanes, *pool_);
    }

private:
    std::shared_ptr<Lanes> lanes_;
    shell::TaskPool* pool_;
    Position position_;
};

std::expected<void, std::string> PluginOperationLanes::post(shell::TaskPool& pool, PluginOperationScope scope,
                                                            Job job) {
    Position position;
    {
        const std::scoped_lock lock(lanes_->mutex);
        auto& operations = lanes_->operations;
        position = operations.insert(operations.end(), Operation{std::move(scope), std::move(job)});
        if (held_back(operations.begin(), position)) return {};
        position->started = true;
    }
    return pool.spawn(Runner(lanes_, pool, position));
}

void PluginOperationLanes::start_ready(const std::shared_ptr<Lanes>& lanes, shell::TaskPool& pool) {
    std::vector<Position> ready;
    {
        const std::scoped_lock lock(lanes->mutex);
        auto& operations = lanes->operations;
        for (Position position = operations.begin(); position != operations.end(); ++position) {
            if (position->started || held_back(operations.begin(), position)) continue;
            position->started = true;
            ready.push_back(position);
        }
    }
    // A refused task drops its own operation and those still waiting.
    for (const Position position : ready) (void)pool.spawn(Runner(lanes, pool, position));
}

} // namespace korvanel::ui
