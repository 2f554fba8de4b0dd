// Four threads on one registry: configurations that keep or release bridges
// (registering new ones as instance creation would), captures whose store waits
// in the plug-in for the next configuration, commits of the captured tickets,
// and removals of one bridge per configuration with an occasional reset. Checked after every operation: the
// last-good cache within its budget, every archive one of the four buffers
// (shared, never copied), and no ticket committed once its bridge was torn
// down after the capture.

#include "../support/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::ara_bridge_registry;
using namespace korvanel::ara_bridge_registry::testing;

constexpr int kRounds = 10'000;
constexpr std::size_t kBindings = 4;
constexpr std::size_t kMaxBridges = kBindings * (kRounds + 1);
constexpr std::size_t kMiB = 1024 * 1024;

// Test time: taken after an event is seen, or before an operation starts.
std::atomic<std::uint64_t> stress_clock{1};

// Advances whenever a configuration finished; held stores wait for it.
class ConfigureTicks {
public:
    [[nodiscard]] std::uint64_t now() const {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    void advance() {
        {
            std::lock_guard lock(mutex_);
            ++ticks_;
        }
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    void wait_past(std::uint64_t tick) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds{20}, [&] { return stopped_ || ticks_ > tick; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t ticks_ = 0;
    bool stopped_ = false;
};

// A plug-in whose store blocks on the next configuration, then answers its
// binding's buffer with its bridge serial in the metadata.
class LatchedStoreControl final : public korvanel::ara_bridge::AraBridgeControl {
public:
    LatchedStoreControl(ConfigureTicks& ticks, AraBridgeRawArchive archive) : ticks_(ticks), archive_(std::move(archive)) {}
    std::expected<AraBridgeRawArchive, korvanel::ara_bridge::AraBridgeStoreFailure>
    store_archive(std::chrono::milliseconds) override {
        ticks_.wait_past(ticks_.now());
        return archive_;
    }
    std::shared_ptr<daw::plugin_api::PluginMusicalContextSink> musical_context_sink() override { return nullptr; }

private:
    ConfigureTicks& ticks_;
    AraBridgeRawArchive archive_;
};

struct BridgeRecord {
    std::shared_ptr<AtomicGatedTransportSink> gate;
    std::atomic<std::uint64_t> closed_at{0}; // test time once its closing was seen
};

// Serials of every bridge registered per binding, appended by the configure thread only.
struct BindingBridges {
    std::array<std::size_t, kRounds + 1> serials{};
    std::atomic<std::size_t> count{0};
};

struct CapturedTicket {
    std::size_t binding = 0;
    AraArchiveCommitTicket ticket{};
    AraBridgeRawArchive archive{};
    std::size_t serial = 0;
};

class RegistryStress {
public:
    RegistryStress() {
        const std::array<std::size_t, kBindings> sizes{30 * kMiB, 20 * kMiB, 12 * kMiB, 8 * kMiB};
        for (std::size_t i = 0; i < kBindings; ++i) {
            buffers[i] = std::make_shared<const std::string>(sizes[i], static_cast<char>('a' + i));
            // The first two bindings also store their archive in the project.
            std::optional<AraBridgeRawArchive> stored;
            if (i < 2) stored = AraBridgeRawArchive{archive_metadata("stored"), buffers[i]};
            base_plans[i] = plan_for("b" + std::to_string(i), stored);
            sources[i] = base_plans[i].source_id;
        }
    }

    AraBridgeRuntimeRegistry registry;
    ConfigureTicks ticks;
    std::array<AraBridgeArchiveBytes, kBindings> buffers{};
    std::array<AraBridgeDesiredPlan, kBindings> base_plans{};
    std::array<AudioSourceId, kBindings> sources{};
    std::vector<BridgeRecord> records = std::vector<BridgeRecord>(kMaxBridges);
    std::array<BindingBridges, kBindings> bindings{};
    std::atomic<std::size_t> next_serial{0};
    std::atomic<int> failures{0};

    std::mutex tickets_mutex;
    std::deque<CapturedTicket> tickets;
    std::atomic<bool> captures_done{false};

    std::atomic<std::uint64_t> captured_count{0};
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> refused_stale{0};

    void fail(const std::string& what) {
        if (failures.fetch_add(1) < 5) ADD_FAILURE() << what;
    }

    void check_budget() {
        if (registry.last_good_bytes() > kAraLastGoodBudgetBytes) fail("last-good cache over its budget");
    }

    void check_shared(const AraBridgeRawArchive& archive) {
        for (const AraBridgeArchiveBytes& buffer : buffers) {
            if (archive.bytes == buffer) return;
        }
        fail("an archive's bytes were copied");
    }

    // Marks, with the test time, each bridge of the binding whose gate is now
    // seen closed. Older bridges closed before newer ones, so the scan stops
    // at the first one already marked.
    void mark_closed(std::size_t binding) {
        const BindingBridges& list = bindings[binding];
        for (std::size_t i = list.count.load(std::memory_order_acquire); i-- > 0;) {
            BridgeRecord& record = records[list.serials[i]];
            if (record.closed_at.load() != 0) return;
            if (record.gate->is_open()) continue;
            std::uint64_t unmarked = 0;
            record.closed_at.compare_exchange_strong(unmarked, stress_clock.fetch_add(1));
        }
    }
    void mark_released(const std::vector<AudioSourceId>& released) {
        for (const AudioSourceId source : released) {
            for (std::size_t i = 0; i < kBindings; ++i) {
                if (sources[i] == source) mark_closed(i);
            }
        }
    }

    // The plans of one round: all four as stored, renamed (every bridge
    // kept), the first one's clip moved (its bridge released), or the first one gone.
    std::vector<AraBridgeDesiredPlan> plans_of_round(int round) const {
        std::vector<AraBridgeDesiredPlan> plans(base_plans.begin(), base_plans.end());
        switch (round % 4) {
        case 1:
            for (AraBridgeDesiredPlan& plan : plans) plan.document_name += " (renamed)";
            break;
        case 2: plans[0].audio_clip_id = "clip-moved"; break;
        case 3: plans.erase(plans.begin()); break;
        default: break;
        }
        return plans;
    }

    void configure_thread() {
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<AraBridgeDesiredPlan> plans = plans_of_round(round);
            const AraBridgeConfigureResult result = registry.configure(compiled_all(plans));
            check_budget();
            mark_released(result.released_sources);
            ticks.advance();
            for (const AraBridgeDesiredPlan& plan : plans) {
                const std::size_t binding = static_cast<std::size_t>(plan.binding_id[1] - '0');
                BindingBridges& list = bindings[binding];
                const std::size_t count = list.count.load(std::memory_order_relaxed);
                if (count != 0 && records[list.serials[count - 1]].gate->is_open()) continue;
                register_bridge(binding, plan);
            }
        }
        ticks.stop();
    }

    void register_bridge(std::size_t binding, const AraBridgeDesiredPlan& plan) {
        const std::size_t serial = next_serial.fetch_add(1);
        BridgeRecord& record = records[serial];
        record.gate = std::make_shared<AtomicGatedTransportSink>(std::make_shared<CountingTransportSink>(), true);
        BindingBridges& list = bindings[binding];
        const std::size_t count = list.count.load(std::memory_order_relaxed);
        list.serials[count] = serial;
        list.count.store(count + 1, std::memory_order_release);
        auto control = std::make_shared<LatchedStoreControl>(
            ticks, AraBridgeRawArchive{archive_metadata(std::to_string(serial)), buffers[binding]});
        const auto replaced = registry.register_active(plan, std::move(control), record.gate,
                                                       AraBridgeRuntimeStatus::active(plan.binding_id));
        if (!replaced) {
            // A reset came between the configuration and the registration.
            record.gate->close();
            return;
        }
        mark_released(*replaced);
    }

    void capture_thread() {
        for (int round = 0; round < kRounds; ++round) {
            const std::size_t binding = static_cast<std::size_t>(round) % kBindings;
            const AraArchiveCaptureOutcome outcome =
                registry.capture_raw_archive(base_plans[binding].binding_id, std::chrono::milliseconds{100});
            check_budget();
            if (const auto* captured = std::get_if<capture::Captured>(&outcome)) {
                ++captured_count;
                check_shared(captured->archive);
                std::lock_guard lock(tickets_mutex);
                tickets.push_back({binding, captured->ticket, captured->archive,
                                   std::stoull(captured->archive.metadata.plug_in_version)});
                continue;
            }
            if (const auto* offered = std::get_if<capture::LastGood>(&outcome)) check_shared(offered->archive);
            // No store waited in the plug-in: wait here, so captures keep pace with the bridges.
            ticks.wait_past(ticks.now());
        }
        captures_done.store(true);
    }

    void accept_thread() {
        for (int round = 0; round < kRounds;) {
            std::optional<CapturedTicket> next;
            {
                std::lock_guard lock(tickets_mutex);
                if (!tickets.empty()) {
                    next = std::move(tickets.front());
                    tickets.pop_front();
                }
            }
            if (!next) {
                if (captures_done.load()) break;
                std::this_thread::yield();
                continue;
            }
            ++round;
            const std::uint64_t started = stress_clock.fetch_add(1);
            const auto committed =
                registry.accept_raw_archive(base_plans[next->binding].binding_id, next->ticket, next->archive);
            check_budget();
            if (committed) {
                ++accepted;
                // The capture came from this live bridge, so its teardown followed
                // the capture; seen before this commit began, it should have refused it.
                const std::uint64_t closed_at = records[next->serial].closed_at.load();
                if (closed_at != 0 && closed_at < started) fail("a ticket committed after its bridge was torn down");
            } else if (committed.error() == kAraCaptureStale) {
                ++refused_stale;
            } else if (!committed.error().starts_with("ARA runtime last-good cache would use ")) {
                fail("unexpected commit error: " + committed.error());
            }
        }
    }

    void remove_thread() {
        // Paced by the configurations, so that bridges live long enough to be captured.
        for (int round = 0; round < kRounds; ++round) {
            ticks.wait_past(ticks.now());
            std::vector<AudioSourceId> released;
            if (round % 64 == 63) {
                released = registry.reset();
            } else {
                const std::vector<AudioSourceId> chosen{sources[static_cast<std::size_t>(round * 3) % kBindings]};
                released = registry.remove_sources(chosen);
            }
            check_budget();
            mark_released(released);
        }
    }
};

TEST(AraBridgeRegistryStress, ConfigureCaptureCommitAndRemoveRaceWithinTheirInvariants) {
    auto stress = std::make_unique<RegistryStress>();
    {
        std::vector<std::thread> threads;
        threads.emplace_back([&] { stress->configure_thread(); });
        threads.emplace_back([&] { stress->capture_thread(); });
        threads.emplace_back([&] { stress->accept_thread(); });
        threads.emplace_back([&] { stress->remove_thread(); });
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(stress->failures.load(), 0);
    std::printf("captured %llu, committed %llu, refused as stale %llu\n",
                static_cast<unsigned long long>(stress->captured_count.load()),
                static_cast<unsigned long long>(stress->accepted.load()),
                static_cast<unsigned long long>(stress->refused_stale.load()));
    EXPECT_GT(stress->accepted.load(), 0U);
    EXPECT_GT(stress->refused_stale.load(), 0U);

    // The cached total is the sum of what the cache holds: with every bridge
    // gone but the plans kept, each binding offers its last good archive.
    const std::vector<AudioSourceId> all(stress->sources.begin(), stress->sources.end());
    (void)stress->registry.remove_sources(all);
    std::uint64_t offered = 0;
    for (const AraBridgeDesiredPlan& plan : stress->base_plans) {
        const auto outcome = stress->registry.capture_raw_archive(plan.binding_id, std::chrono::milliseconds{1});
        if (const auto* last = std::get_if<capture::LastGood>(&outcome)) offered += last->archive.size();
    }
    EXPECT_EQ(offered, stress->registry.last_good_bytes());

    // Nothing kept a copy or a stray reference of the buffers.
    std::array<AraBridgeArchiveBytes, kBindings> kept_buffers = stress->buffers;
    stress.reset();
    for (const AraBridgeArchiveBytes& buffer : kept_buffers) EXPECT_EQ(buffer.use_count(), 1);
}

} // namespace
