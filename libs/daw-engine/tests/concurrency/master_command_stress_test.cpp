// Control threads send while the simulated audio thread renders and an engine
// thread empties the graveyard: every command is applied exactly once, the
// last one sent wins, nothing is abandoned or freed on the audio thread. (The
// backlog hands items to the ring newest first when the ring was full, so
// under this load the graveyard order is only checked as a set.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;

TEST(MasterCommandStress, ControlThreadsSendWhileTheAudioThreadRenders) {
    constexpr int kSenders = 2;
    constexpr int kCommandsPerSender = 3000;
    EngineRig rig(64);
    // Entries exist before the run, so replacing their sources never allocates.
    for (int s = 0; s < kSenders; ++s) rig.send(MC::AddSource{AudioSourceId{8000u + s}, constant(std::to_string(s) + ":-1")});
    rig.start();
    rig.settle();
    (void)rig.graveyard();
    (void)rig.take_allocating_blocks();

    std::atomic<int> senders_done{0};
    // The sequence numbers of the retired sources, labelled "<sender>:<n>".
    std::vector<std::vector<int>> seen(kSenders);
    std::uint64_t plans = 0;
    std::thread engine_thread([&] {
        auto collect = [&] {
            for (GraveyardItem& item : rig.graveyard()) {
                if (item.kind() == GraveyardItem::Kind::RenderPlan) {
                    ++plans;
                    continue;
                }
                const std::string label = retired_label(item);
                const auto colon = label.find(':');
                ASSERT_NE(colon, std::string::npos) << label;
                seen[static_cast<std::size_t>(std::stoi(label.substr(0, colon)))].push_back(std::stoi(label.substr(colon + 1)));
            }
        };
        while (senders_done.load() < kSenders) {
            collect();
            std::this_thread::yield();
        }
        rig.settle();
        collect();
    });

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int n = 0; n < kCommandsPerSender; ++n) {
                MasterCommand command = MC::AddSource{AudioSourceId{8000u + s}, constant(std::to_string(s) + ":" + std::to_string(n))};
                // A full ring hands the command back freed: build it again and retry.
                while (!rig.queue().send(std::move(command)).has_value()) {
                    std::this_thread::yield();
                    command = MC::AddSource{AudioSourceId{8000u + s}, constant(std::to_string(s) + ":" + std::to_string(n))};
                }
                (void)rig.queue().send(MC::SetMasterGain{static_cast<float>(n % 4) * 0.25f});
            }
            senders_done.fetch_add(1);
        });
    }
    for (std::thread& t : senders) t.join();
    engine_thread.join();
    rig.stop();

    for (int s = 0; s < kSenders; ++s) {
        SCOPED_TRACE(s);
        std::vector<int>& retired = seen[static_cast<std::size_t>(s)];
        ASSERT_EQ(retired.size(), static_cast<std::size_t>(kCommandsPerSender));
        std::sort(retired.begin(), retired.end());
        for (int n = 0; n < kCommandsPerSender; ++n) ASSERT_EQ(retired[static_cast<std::size_t>(n)], n - 1);
        EXPECT_EQ(rig.mixer().get_source_mut(AudioSourceId{8000u + s})->debug_label(),
                  std::to_string(s) + ":" + std::to_string(kCommandsPerSender - 1));
    }
    EXPECT_EQ(plans, static_cast<std::uint64_t>(kSenders * kCommandsPerSender));
    EXPECT_EQ(rig.reclaim().abandoned_count(), 0u);
    EXPECT_EQ(rig.queue().leaked_spent_entries(), 0u);
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
}

// The transport path beside a sender of topology changes: every transport
// command is applied exactly once, in order (the MIDI epoch reaches the last
// one sent), a refused one comes back whole and its position is stored only
// once it is queued.
TEST(MasterCommandStress, TransportCommandsPassTopologyChangesUnderLoad) {
    constexpr std::uint64_t kTransportCommands = 3000;
    EngineRig rig(64);
    rig.send(MC::AddSource{AudioSourceId{8000}, constant("topology:-1")});
    rig.start();
    rig.settle();
    (void)rig.graveyard();
    (void)rig.take_allocating_blocks();

    std::atomic<bool> transport_done{false};
    std::thread topology([&] {
        for (int n = 0; !transport_done.load(); ++n) {
            (void)rig.queue().send(MC::AddSource{AudioSourceId{8000}, constant("topology:" + std::to_string(n))});
            (void)rig.graveyard();
        }
    });
    std::uint64_t refused = 0;
    for (std::uint64_t n = 1; n <= kTransportCommands; ++n) {
        TransportCommand command = n % 2 == 0 ? TransportCommand(MC::AdvanceMidiEpoch{n}) : MC::TransportSeek{n};
        for (;;) {
            const bool seek = std::holds_alternative<MC::TransportSeek>(command);
            auto sent = rig.queue().send_transport(std::move(command),
                                                   seek ? std::optional(ClockPositionStore{rig.clock(), n}) : std::nullopt);
            if (sent) break;
            ++refused;
            command = std::move(sent.error().command);
            std::this_thread::yield();
        }
    }
    transport_done.store(true);
    topology.join();
    rig.settle();
    rig.stop();

    EXPECT_EQ(rig.engine().midi_epoch(), kTransportCommands);
    EXPECT_EQ(rig.queue().queued_midi_epoch(), kTransportCommands);
    EXPECT_EQ(rig.clock().position(), kTransportCommands - 1);
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
    EXPECT_EQ(rig.queue().leaked_spent_entries(), 0u);
    RecordProperty("refused_transport_commands", static_cast<int>(refused));
}

// A sender of two-command lists beside senders of single commands and of
// transport commands (which take no compiler lock), while a consumer takes
// entries off the ring: each list arrives whole, its two entries next to each
// other, none lost, and a refused list comes back whole to be sent again as
// it is.
TEST(MasterCommandStress, ListsArriveWholeBesideSingleCommands) {
    constexpr int kLists = 2000;
    constexpr int kSingles = 2000;
    EngineRig rig; // the audio thread stays off: the test takes the entries
    std::atomic<bool> lists_done{false};
    std::atomic<int> producers_done{0};
    std::atomic<std::size_t> transport_sent{0};
    std::vector<std::string> arrived;
    std::thread consumer([&] {
        while (true) {
            std::optional<MasterCommandEntry> entry = rig.queue().pop_realtime();
            if (!entry) {
                if (producers_done.load() == 3 && rig.queue().queued() == 0) break;
                std::this_thread::yield();
                continue;
            }
            const auto* added = std::get_if<MC::AddSource>(&entry->command.value);
            arrived.emplace_back(added != nullptr ? std::string(added->source->debug_label()) : "T");
            rig.queue().return_spent_realtime(std::move(*entry));
        }
    });
    std::thread lists([&] {
        for (int n = 0; n < kLists; ++n) {
            std::vector<MasterCommand> list;
            list.emplace_back(MC::AddSource{AudioSourceId{8100}, constant("L" + std::to_string(n) + "a")});
            list.emplace_back(MC::AddSource{AudioSourceId{8100}, constant("L" + std::to_string(n) + "b")});
            for (auto sent = rig.queue().send_list(std::move(list)); !sent; sent = rig.queue().send_list(std::move(list))) {
                list = std::move(sent.error().commands);
                std::this_thread::yield();
            }
        }
        lists_done.store(true);
        producers_done.fetch_add(1);
    });
    std::thread singles([&] {
        for (int n = 0; n < kSingles; ++n) {
            while (!rig.queue().send(MC::AddSource{AudioSourceId{8200}, constant("S" + std::to_string(n))})) {
                std::this_thread::yield();
            }
        }
        producers_done.fetch_add(1);
    });
    std::thread transport([&] {
        while (!lists_done.load()) {
            if (rig.queue().send_transport(MC::TransportSeek{transport_sent.load()})) transport_sent.fetch_add(1);
            std::this_thread::yield();
        }
        producers_done.fetch_add(1);
    });
    lists.join();
    singles.join();
    transport.join();
    consumer.join();
    (void)rig.queue().release_spent_entries();

    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(2 * kLists + kSingles) + transport_sent.load());
    int next_list = 0;
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        if (arrived[i].front() != 'L') continue;
        ASSERT_EQ(arrived[i], "L" + std::to_string(next_list) + "a") << i;
        ASSERT_LT(i + 1, arrived.size());
        ASSERT_EQ(arrived[i + 1], "L" + std::to_string(next_list) + "b") << "nothing came between, at " << i;
        ++next_list;
        ++i;
    }
    EXPECT_EQ(next_list, kLists);
    EXPECT_EQ(rig.queue().leaked_spent_entries(), 0u);
}

} // namespace
} // namespace daw::engine
