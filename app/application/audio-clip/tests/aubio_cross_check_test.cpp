// The tempo and onsets found here against aubio's, an independent detector,
// on generated click tracks. Skipped where aubio-tools is not installed.

#include "korvanel/audio_clip/tempo_analysis.hpp"
#include "korvanel/audio_clip/transient_analysis.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis_files.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"

namespace korvanel::audio_clip {
namespace {

using daw::audio_graph::testing::TempFolder;

// Checks the tempo and transient analyses on audio whose onsets are known in advance. Each test
// synthesizes bursts, writes them as a float WAV and sends that one file down two paths: to the
// aubio command, whose printed lines are parsed, and through the PCM cache into the analysis.
// Aubio's answer is also held against the generated tempo or times, so a failure shows which side
// has drifted.
constexpr int kAubioRate = 48000;
const char* const kAubio = "/usr/bin/aubio";

// 30 ms decaying 1 kHz bursts at `onsets` (seconds) over a faint noise floor
// (aubio's detectors gate pure digital silence).
std::vector<float> bursts(double seconds, const std::vector<double>& onsets) {
    const auto frames = static_cast<std::size_t>(seconds * kAubioRate);
    std::vector<float> samples(2 * frames);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The top
        // 24 bits divided by 2^23 lie between 0 and 2, so the floor stays within plus or minus
        // 0.003.
        const float floor = 0.003f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        samples[2 * i] = samples[2 * i + 1] = floor;
    }
    for (const double onset : onsets) {
        const auto start = static_cast<std::size_t>(std::llround(onset * kAubioRate));
        // The second condition shortens a burst that starts in the last 30 ms instead of writing
        // past the buffer.
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.03 * kAubioRate) && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / kAubioRate;
            // The sine starts at zero, and after 30 ms the decay has reached e^-6, about 0.0017 at
            // this amplitude, so the cut there leaves a step smaller than the noise peaks.
            const auto v = static_cast<float>(0.7 * std::exp(-t / 0.005) * std::sin(2 * std::numbers::pi * 1000 * t));
            samples[2 * (start + i)] += v;
            samples[2 * (start + i) + 1] += v;
        }
    }
    return samples;
}

std::vector<std::string> aubio_lines(const std::string& command, const std::filesystem::path& file) {
    // If popen fails the pointer is null, unique_ptr does not call pclose, and the result is
    // empty, just as when the command prints nothing.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen((std::string(kAubio) + " " + command + " -i '" + file.string() + "' 2>/dev/null").c_str(), "r"),
        ::pclose);
    std::vector<std::string> lines;
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe.get()) != nullptr) lines.emplace_back(line);
    return lines;
}

class AubioCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kAubio)) GTEST_SKIP() << "aubio-tools is not installed";
    }
    // The file as the analysis command reads it: decoded at its own rate.
    std::vector<float> written(const std::filesystem::path& file) {
        const auto pcm = cache.get_or_load(file, std::nullopt);
        // EXPECT is used because ASSERT needs a void function; a failed decode is reported and
        // yields an empty vector.
        EXPECT_TRUE(pcm) << pcm.error().display();
        return pcm ? *pcm->samples : std::vector<float>{};
    }

    TempFolder folder;
    audio_files::PcmCache cache;
};

TEST_F(AubioCrossCheck, TheBestTempoCandidateAgreesWithAubioTempo) {
    for (const double bpm : {90.0, 120.0, 150.0}) {
        std::vector<double> onsets;
        for (double t = 0.0; t < 20.0; t += 60.0 / bpm) onsets.push_back(t);
        const auto file = testing::write_float_wav(folder, "clicks" + std::to_string(int(bpm)) + ".wav", kAubioRate,
                                                   bursts(20.0, onsets));
        const auto lines = aubio_lines("tempo", file);
        ASSERT_FALSE(lines.empty()) << bpm;
        double aubio_bpm = 0.0;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf bpm", &aubio_bpm), 1) << lines.back();
        EXPECT_NEAR(aubio_bpm, bpm, 1.5) << "aubio itself";

        const auto analysis = audio_analysis::analyze_source_tempo(written(file), kAubioRate);
        ASSERT_FALSE(analysis.bpm_candidates.empty()) << bpm;
        // With both tolerances the candidate can lie at most 3 bpm from the generated tempo, so
        // half or double tempo fails.
        EXPECT_NEAR(analysis.bpm_candidates.front().bpm, aubio_bpm, 1.5) << bpm;
    }
}

TEST_F(AubioCrossCheck, TransientsOfASparsePatternLieWithinTenMillisecondsOfAubioOnsets) {
    // The closest clicks are 0.8 s apart, so a 10 ms window cannot take one for another.
    const std::vector<double> clicks{0.5, 1.3, 2.1, 3.7, 5.0, 6.2, 7.45};
    const auto file = testing::write_float_wav(folder, "sparse.wav", kAubioRate, bursts(8.0, clicks));
    std::vector<double> aubio_onsets;
    for (const std::string& line : aubio_lines("onset", file)) aubio_onsets.push_back(std::stod(line));
    const auto near = [](const std::vector<double>& times, double t) {
        return std::any_of(times.begin(), times.end(), [t](double u) { return std::fabs(u - t) <= 0.010; });
    };

    const auto analysis = audio_analysis::analyze_source_transients(written(file), kAubioRate, 8192, 0.5);
    std::vector<double> transients;
    for (const std::uint64_t frame : analysis.transient_frames) {
        transients.push_back(static_cast<double>(frame) / kAubioRate);
    }
    // The equal count catches missed or doubled transients, which the nearness checks below could
    // let through; extra aubio onsets fail nothing.
    ASSERT_EQ(transients.size(), clicks.size());
    for (const double t : transients) EXPECT_TRUE(near(aubio_onsets, t)) << "transient at " << t << " s";
    for (const double t : clicks) EXPECT_TRUE(near(aubio_onsets, t)) << "aubio misses the click at " << t << " s";
}

} // namespace
} // namespace korvanel::audio_clip
