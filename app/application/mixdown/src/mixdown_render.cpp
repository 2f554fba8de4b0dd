#include "korvanel/mixdown/mixdown_render.hpp"

#include "korvanel/mixdown/content_end.hpp"
#include "korvanel/mixdown/offline_automation.hpp"
#include "korvanel/mixdown/offline_latency_follower.hpp"
#include "korvanel/mixdown/offline_mixer.hpp"
#include "korvanel/mixdown/progress_throttle.hpp"

#include "korvanel/float_wav/staged_float_wav_file.hpp"
#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/number_display.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/engine/automation_commands.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/offline_audio_driver.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/automation_scheduler.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/transport/process_timeline.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace korvanel::mixdown {

namespace {

using daw::core::AudioSourceId;
using daw::scheduler::CompiledAutomationEvent;
using daw::scheduler::InstrumentMidiBlock;
using daw::scheduler::ScheduledEventBuffer;

constexpr std::size_t kMidiBlockCapacity = 256;
constexpr std::size_t kAutomationEventCapacity = 4096;
constexpr double kLongestWarmupSeconds = 10.0;
// The file's writeback starts every 4 MiB, so that the sync that commits it
// waits only for the last of them instead of the whole render.
constexpr std::uint64_t kWritebackFrames = (std::uint64_t{4} << 20) / (2 * sizeof(float));
constexpr std::chrono::milliseconds kWarmupPause{10};

// Where the render starts and how long it is.
struct RenderSpan {
    double start_beat = 0.0;
    std::uint64_t start_sample = 0;
    std::uint64_t total_frames = 0;
};

// "render length {seconds} s exceeds ...", the length in ten significant digits.
std::string render_too_long(double seconds) {
    std::array<char, 32> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), seconds,
                                       std::chars_format::general, 10);
    return "render length " + std::string(digits.data(), written.ptr) + " s exceeds the longest render of " +
           std::to_string(kLongestRenderSeconds) + " s (24 hours)";
}

std::expected<RenderSpan, std::string> render_span(const project::Project& project,
                                                   const daw::transport::TempoMap& tempo_map,
                                                   std::uint32_t sample_rate, const OfflineRenderOptions& options) {
    double start = 0.0;
    double end = 0.0;
    if (options.range) {
        std::tie(start, end) = *options.range;
        if (!std::isfinite(start) || !(start < end) || start < 0.0 || !std::isfinite(end)) {
            return std::unexpected("invalid export range: " + daw::core::display_number(start) + " .. " +
                                   daw::core::display_number(end));
        }
    } else {
        end = content_end_beats(project);
        if (!(end > 0.0)) return std::unexpected(std::string("project has no clips to render"));
    }
    const std::uint64_t start_sample = tempo_map.beats_to_samples(sample_rate, start);
    const std::uint64_t end_sample = tempo_map.beats_to_samples(sample_rate, end);
    if (end_sample <= start_sample) return std::unexpected(std::string("export range is shorter than one sample"));
    const double tail_seconds = std::isnan(options.tail_seconds) ? 0.0 : std::max(options.tail_seconds, 0.0);
    const double tail = static_cast<double>(sample_rate) * tail_seconds;
    // 2^64 is the first double past the unsigned range.
    const std::uint64_t tail_frames =
        tail >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(tail);
    const std::uint64_t range_frames = end_sample - start_sample;
    const std::uint64_t longest_frames = kLongestRenderSeconds * sample_rate;
    if (range_frames > longest_frames || tail_frames > longest_frames - range_frames) {
        return std::unexpected(render_too_long(static_cast<double>(range_frames) / sample_rate + tail_seconds));
    }
    return RenderSpan{start, start_sample, range_frames + tail_frames};
}

double warmup_seconds(double requested) {
    if (std::isnan(requested)) return 0.0;
    return std::clamp(requested, 0.0, kLongestWarmupSeconds);
}

} // namespace

struct PreparedRender::State {
    State(OfflineMixer&& built, std::uint32_t rate, const RenderSpan& span)
        : instrument_sources(std::move(built.instrument_sources)),
          instrument_map(std::move(built.instrument_map)),
          driver{std::move(built).release(), span.start_sample, rate},
          latencies(watched_chains(built.effect_chains)),
          start_sample(span.start_sample),
          total_frames(span.total_frames) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The plug-ins go with the render; instrument nodes destroy their own.
    ~State() { driver.mixer.destroy_plugin_effect_chains(); }

    daw::plugin_host::PluginInstrumentNode* node(AudioSourceId id) noexcept {
        return daw::engine::downcast_plugin_node_mut(driver.mixer, id);
    }
    // The bus chains, then each instrument's insert chain.
    std::vector<daw::plugin_api::PluginEffectChainProcessor*> watched_chains(
        std::vector<daw::plugin_api::PluginEffectChainProcessor*> chains) {
        for (const AudioSourceId id : instrument_sources) {
            if (auto* found = node(id); found != nullptr && found->effect_chain().slot_count() > 0) {
                chains.push_back(&found->effect_chain());
            }
        }
        return chains;
    }
    // Each instrument's MIDI goes ahead by its node's latency.
    void set_instrument_delays() {
        for (const AudioSourceId id : instrument_sources) {
            const auto* found = node(id);
            if (const std::uint32_t latency = found != nullptr ? found->total_latency_samples() : 0; latency != 0) {
                delays.delays[id] = latency;
            } else {
                delays.delays.erase(id);
            }
        }
    }
    // Hands the automation events of `window` to the mixer, each at its offset.
    void apply_automation(daw::scheduler::SampleWindow window);
    // Puts every automation value due before the range start in place: the
    // last value of each target, however many there are.
    void chase_automation();
    void schedule_midi(std::uint64_t position, std::uint32_t frames);
    // An instrument whose chain has latency is sent its MIDI that much early:
    // before the first block it plays the range's first frames, so that its
    // chain gives out the range start with the first block.
    void play_instrument_lead_in();
    void release_played_midi() noexcept;
    // Plug-ins process silence (the transport stopped: clips are silent and
    // instruments get no MIDI) until the deadline, so that their first block
    // starts from state that holds none of the range's audio.
    bool warm_up(double seconds, const std::atomic<bool>& cancel, RenderClock& clock);
    // Sets the latencies the effects report now on their slots and compiles
    // the plan with them; answers whether any changed.
    bool follow_latencies() {
        if (!latencies.follow()) return false;
        set_instrument_delays();
        driver.mixer.effect_latency_changed();
        driver.mixer.prepare_realtime_state();
        return true;
    }

    std::vector<AudioSourceId> instrument_sources;
    daw::scheduler::InstrumentSourceMap instrument_map;
    daw::engine::OfflineAudioDriver driver;
    OfflineLatencyFollower latencies;
    daw::scheduler::SourceDelayMap delays;
    daw::scheduler::InstrumentScheduler midi;
    daw::scheduler::AutomationScheduler automation;
    std::uint64_t start_sample = 0;
    std::uint64_t total_frames = 0;
    double warmup_seconds = 0.0;
    bool raw = false;
    bool has_plugins = false;
    bool written = false;
    std::vector<float> block = std::vector<float>(2 * kRenderBlockFrames, 0.0f);
    std::vector<float> warmup_scratch = std::vector<float>(2 * kRenderBlockFrames, 0.0f);
    ScheduledEventBuffer<InstrumentMidiBlock> midi_blocks{kMidiBlockCapacity};
    ScheduledEventBuffer<CompiledAutomationEvent> automation_events{kAutomationEventCapacity};
};

void PreparedRender::State::apply_automation(daw::scheduler::SampleWindow window) {
    automation_events.clear();
    automation.schedule_into(window, automation_events);
    const auto targets = automation.targets();
    for (const auto& item : automation_events.items()) {
        apply_automation_command(driver.mixer, instrument_sources,
                                 daw::engine::automation_command(targets[item.payload.target], item.payload.value,
                                                                 item.offset));
    }
}

void PreparedRender::State::chase_automation() {
    const auto targets = automation.targets();
    // Per target, the order in which its last value came and the value.
    std::vector<std::optional<std::pair<std::uint64_t, float>>> last(targets.size());
    std::uint64_t order = 0;
    do {
        automation_events.clear();
        automation.schedule_into({start_sample, start_sample + 1}, automation_events);
        for (const auto& item : automation_events.items()) last[item.payload.target] = {{order++, item.payload.value}};
    } while (automation_events.is_full());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> due;
    for (std::uint32_t target = 0; target < last.size(); ++target) {
        if (last[target]) due.emplace_back(last[target]->first, target);
    }
    // Targets that address one strip (two tracks' gains on one node) keep the order of their values.
    std::ranges::sort(due);
    for (const auto& [ignored, target] : due) {
        apply_automation_command(driver.mixer, instrument_sources,
                                 daw::engine::automation_command(targets[target], last[target]->second, 0));
    }
}

void PreparedRender::State::schedule_midi(std::uint64_t position, std::uint32_t frames) {
    midi_blocks.clear();
    daw::scheduler::schedule_instrument_midi_blocks_into(position, frames, instrument_map, midi, 0, delays, std::nullopt,
                                                         midi_blocks);
    for (auto& item : midi_blocks.items()) {
        auto* target = node(item.payload.source);
        if (target == nullptr) continue;
        // A block the node does not take, or the one it merged, is released here.
        (void)target->submit_midi_block(std::make_unique<daw::audio_api::MidiEventBlock>(std::move(item.payload.block)));
    }
}

void PreparedRender::State::play_instrument_lead_in() {
    for (const auto& [track_id, source] : instrument_map) {
        const std::uint32_t lead = delays.delay_samples_for(source);
        auto* target = node(source);
        if (lead == 0 || target == nullptr) continue;
        for (std::uint64_t done = 0; done < lead;) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(lead - done, kRenderBlockFrames));
            const std::uint64_t at = start_sample + done;
            if (auto midi_block = midi.schedule_track_block(track_id, at, at + frames, 0, 0, std::nullopt)) {
                (void)target->submit_midi_block(std::make_unique<daw::audio_api::MidiEventBlock>(std::move(*midi_block)));
            }
            const std::span<float> scratch = std::span<float>(warmup_scratch).first(2 * std::size_t{frames});
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            target->render_lead_in_with_context(
                driver.mixer.timeline().context_for_block(at, driver.sample_rate, frames, true), scratch);
            (void)target->take_consumed_block();
            (void)target->take_reclaim_block();
            done += frames;
        }
    }
}

void PreparedRender::State::release_played_midi() noexcept {
    for (const AudioSourceId id : instrument_sources) {
        if (auto* target = node(id)) {
            (void)target->take_consumed_block();
            (void)target->take_reclaim_block();
        }
    }
}

bool PreparedRender::State::warm_up(double seconds, const std::atomic<bool>& cancel, RenderClock& clock) {
    const auto deadline =
        clock.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    daw::mixer::Mixer& mixer = driver.mixer;
    mixer.prepare_realtime_state();
    while (clock.now() < deadline) {
        if (cancel.load(std::memory_order_acquire)) return false;
        mixer.render_realtime_transport(start_sample, driver.sample_rate, warmup_scratch,
                                        daw::mixer::TransportPhase::Stopped);
        // What a plug-in sets in its first process calls counts from the first block.
        (void)follow_latencies();
        clock.sleep_for(kWarmupPause);
    }
    mixer.reset_transport_state();
    return true;
}

PreparedRender::PreparedRender(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PreparedRender::PreparedRender(PreparedRender&&) noexcept = default;
PreparedRender& PreparedRender::operator=(PreparedRender&&) noexcept = default;
PreparedRender::~PreparedRender() = default;

std::uint64_t PreparedRender::total_frames() const noexcept { return state_->total_frames; }
daw::mixer::Mixer& PreparedRender::mixer() noexcept { return state_->driver.mixer; }

std::expected<void, std::string> check_render_span(const project::Project& project, std::uint32_t sample_rate,
                                                  const OfflineRenderOptions& options) {
    if (sample_rate == 0) return std::unexpected(std::string("invalid sample rate"));
    const auto tempo_map = daw::transport::TempoMap::from_points(project.model.tempo_map, project.model.bpm);
    const auto span = render_span(project, tempo_map, sample_rate, options);
    if (!span) return std::unexpected(span.error());
    return {};
}

std::expected<PreparedRender, std::string> PreparedRender::prepare(const project::Project& project,
                                                                   daw::plugin_api::PluginHost& host,
                                                                   const audio_files::AudioRoots& roots,
                                                                   std::uint32_t sample_rate,
                                                                   const OfflineRenderOptions& options, bool raw,
                                                                   audio_files::PcmCache& cache) {
    if (sample_rate == 0) return std::unexpected(std::string("invalid sample rate"));
    const project::ProjectModel& model = project.model;
    const auto tempo_map = daw::transport::TempoMap::from_points(model.tempo_map, model.bpm);
    const auto span = render_span(project, tempo_map, sample_rate, options);
    if (!span) return std::unexpected(span.error());

    auto built = build_offline_mixer(project, host, roots, sample_rate, tempo_map, raw, cache);
    if (!built) return std::unexpected(std::move(built.error()));
    auto state = std::make_unique<State>(std::move(*built), sample_rate, *span);
    state->raw = raw;
    state->has_plugins = project_has_plugins(project);
    state->warmup_seconds = options.warmup_seconds;

    auto timeline = daw::transport::ProcessTimeline::create(
        tempo_map,
        daw::transport::TimeSignatureMap::from_points(model.time_signature_map, model.time_signature.numerator,
                                                      model.time_signature.denominator),
        std::nullopt);
    if (!timeline) return std::unexpected("build offline process timeline: " + timeline.error().display());
    state->driver.mixer.set_timeline(*timeline);

    state->set_instrument_delays();
    state->midi.rebuild_from_compiled(
        playback::PlaybackCompiler::compile_events(project, tempo_map, sample_rate, state->instrument_map), tempo_map,
        sample_rate, span->start_beat);
    if (!raw) {
        auto automation = playback::compile_project_automation_events(
            project, tempo_map, sample_rate, state->instrument_map,
            [](std::string_view track_id) { return daw::engine::track_input_source_id(track_id); });
        state->automation.rebuild_from_snapshot(
            daw::scheduler::AutomationScheduleSnapshot::compile(std::move(automation), state->delays), 0);
    }
    return PreparedRender(std::move(state));
}

std::expected<MixdownOutcome, std::string> PreparedRender::write_wav(const std::filesystem::path& output_path,
                                                                     const std::atomic<bool>& cancel,
                                                                     const MixdownProgress& progress,
                                                                     RenderClock& clock) {
    State& s = *state_;
    if (std::exchange(s.written, true)) daw::core::fatal_invariant("a prepared render is written once");

    if (const std::filesystem::path folder = output_path.parent_path(); !folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected("create export dir " + folder.string() + ": " +
                                   daw::core::system_error_text(error.value()));
        }
    }
    // Until it is committed the file has a temporary name beside the target;
    // leaving this function any other way removes it.
    auto file = float_wav::StagedFloatWavFile::create(output_path, 2, s.driver.sample_rate,
                                                      float_wav::FloatWavContainer::Rf64AutoDowngrade);
    if (!file) return std::unexpected("create wav " + output_path.string() + ": " + file.error().text);

    const double warmup = warmup_seconds(s.warmup_seconds);
    if (warmup > 0.0 && s.has_plugins && !s.warm_up(warmup, cancel, clock)) return MixdownOutcome::cancelled();
    if (!s.raw) s.chase_automation();
    // The render plan is compiled here, so the loop renders in what it holds.
    s.driver.mixer.prepare_realtime_state();
    // The master hears the range start only after the compensation delay: the
    // frames before it are rendered and dropped, so frame 0 of the file is the
    // start of the range and its last frame the end, with every track aligned.
    std::uint64_t output_latency = s.driver.mixer.output_latency_frames();
    std::uint64_t dropped = output_latency;
    s.play_instrument_lead_in();

    ProgressThrottle reports(progress, clock, s.total_frames);
    reports.start();
    for (std::uint64_t done = 0; done < s.total_frames;) {
        if (cancel.load(std::memory_order_acquire)) return MixdownOutcome::cancelled();
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(s.total_frames - done + dropped, kRenderBlockFrames));
        const std::uint64_t position = s.driver.position;
        s.schedule_midi(position, frames);
        if (!s.raw) s.apply_automation({position, position + frames});
        const std::span<float> block = std::span<float>(s.block).first(2 * std::size_t{frames});
        s.driver.render_block(block);
        s.release_played_midi();
        const auto skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(dropped, frames));
        dropped -= skipped;
        // A latency that changes while rendering (one a plug-in sets in its
        // first process call too) moves the compensation from the next block
        // on. A longer one delays every source more: the frames that repeats
        // are dropped, so the file keeps the range's timeline.
        if (s.follow_latencies()) {
            const std::uint64_t now = s.driver.mixer.output_latency_frames();
            if (now > output_latency) dropped += now - output_latency;
            output_latency = now;
        }
        if (skipped == frames) continue;
        const std::uint32_t kept = frames - skipped;
        if (auto written = file->append(block.subspan(2 * std::size_t{skipped})); !written) {
            return std::unexpected("write wav: " + written.error().text);
        }
        if ((done + kept) / kWritebackFrames != done / kWritebackFrames) file->start_writeback();
        done += kept;
        reports.advance(done);
    }
    if (auto committed = file->commit(); !committed) return std::unexpected("finalize wav: " + committed.error().text);
    return MixdownOutcome::completed(s.total_frames);
}

std::expected<MixdownOutcome, std::string> render_project_to_wav(
    const project::Project& project, daw::plugin_api::PluginHost& host, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const OfflineRenderOptions& options, const std::filesystem::path& output_path,
    const std::atomic<bool>& cancel, const MixdownProgress& progress, bool raw, RenderClock& clock) {
    auto prepared = PreparedRender::prepare(project, host, roots, sample_rate, options, raw);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return prepared->write_wav(output_path, cancel, progress, clock);
}

} // namespace korvanel::mixdown
