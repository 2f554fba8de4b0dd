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

} // namespace
} // namespace daw::engine
