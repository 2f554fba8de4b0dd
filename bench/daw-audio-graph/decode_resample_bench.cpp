// Decode and resample throughput on a 10-minute stereo file written here:
// seconds of audio per second of work, and for decoding the speed relative to
// FFmpeg's own decode of the same bytes (packets decoded, no conversion).

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "daw/audio_graph/decode_to_pcm.hpp"
#include "daw/audio_graph/resample_stereo.hpp"

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;

// A few partials and a little noise, so the lossless coder has real work.
std::vector<int> music_like_frames() {
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<int> out(2 * frames);
    std::minstd_rand noise(7);
    std::uniform_real_distribution<double> hiss(-0.01, 0.01);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 331 * t) +
                         0.1 * std::sin(2 * std::numbers::pi * 1760 * t) + hiss(noise);
        out[2 * i] = static_cast<int>(v * 2147483647.0);
        out[2 * i + 1] = static_cast<int>(-v * 2147483647.0);
    }
    return out;
}

std::vector<std::uint8_t> write_file(const std::string& name, int format) {
    static const std::vector<int> frames = music_like_frames();
    const auto path = std::filesystem::temp_directory_path() / name;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_write_int(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(file);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

const std::vector<std::uint8_t>& flac16() {
    static const auto bytes = write_file("bench.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    return bytes;
}
const std::vector<std::uint8_t>& wav24() {
    static const auto bytes = write_file("bench.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    return bytes;
}

// FFmpeg alone: demux and decode every packet, keep nothing.
struct Memory {
    const std::vector<std::uint8_t>* bytes;
    std::int64_t pos;
};
int read_memory(void* opaque, std::uint8_t* buf, int size) {
    auto& m = *static_cast<Memory*>(opaque);
    const auto left = static_cast<std::int64_t>(m.bytes->size()) - m.pos;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buf, m.bytes->data() + m.pos, std::size_t(n));
    m.pos += n;
    return n;
}
std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
    auto& m = *static_cast<Memory*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(m.bytes->size());
    m.pos = (whence & ~AVSEEK_FORCE) == SEEK_SET ? offset : (whence == SEEK_CUR ? m.pos + offset : std::int64_t(m.bytes->size()) + offset);
    return m.pos;
}

std::int64_t ffmpeg_decode_frames(const std::vector<std::uint8_t>& bytes) {
    Memory memory{&bytes, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    AVIOContext* io = avio_alloc_context(buffer, 65536, 0, &memory, read_memory, nullptr, seek_memory);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    avformat_open_input(&format, "input", nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) >= 0) {
            while (avcodec_receive_frame(ctx, frame) >= 0) frames += frame->nb_samples;
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return frames;
}

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_audio_rate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegOwnDecode(benchmark::State& state, const std::vector<std::uint8_t>& (*file)()) {
    const auto& bytes = file();
    for (auto _ : state) benchmark::DoNotOptimize(ffmpeg_decode_frames(bytes));
    report_audio_rate(state);
}

void BM_DecodeToPcm(benchmark::State& state, const std::vector<std::uint8_t>& (*file)(), const char* hint) {
    const auto& bytes = file();
    // The baseline, timed once on the same bytes.
    const double ffmpeg_seconds = seconds_of([&] { benchmark::DoNotOptimize(ffmpeg_decode_frames(bytes)); });
    double ours = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        // Callers hand their file bytes over; the copy is not part of decoding.
        state.PauseTiming();
        std::vector<std::uint8_t> owned = bytes;
        state.ResumeTiming();
        ours += seconds_of([&] {
            auto pcm = daw::audio_graph::decode_to_pcm(hint, std::move(owned));
            samples = pcm->samples.size();
            benchmark::DoNotOptimize(pcm->samples.data());
        });
    }
    report_audio_rate(state);
    state.counters["speed_vs_ffmpeg"] = ffmpeg_seconds / (ours / double(state.iterations()));
    // What merely allocating and first touching the output costs on this machine.
    state.counters["output_alloc_share"] =
        seconds_of([&] { benchmark::DoNotOptimize(std::vector<float>(samples).data()); }) /
        (ours / double(state.iterations()));
}

const std::vector<float>& decoded_pcm() {
    static const auto pcm = daw::audio_graph::decode_to_pcm("flac", flac16())->samples;
    return pcm;
}

void BM_ResampleStereo(benchmark::State& state, bool sinc) {
    const auto& pcm = decoded_pcm();
    double seconds = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        seconds += seconds_of([&] {
            auto out = daw::audio_graph::resample_stereo(pcm, 44100, 48000, sinc);
            samples = out->size();
            benchmark::DoNotOptimize(out->data());
        });
    }
    report_audio_rate(state);
    state.counters["output_alloc_share"] =
        seconds_of([&] { benchmark::DoNotOptimize(std::vector<float>(samples).data()); }) /
        (seconds / double(state.iterations()));
}

void BM_SoxrVeryHighQuality(benchmark::State& state) {
    const auto& pcm = decoded_pcm();
    std::vector<float> out(pcm.size() * 48000 / 44100 + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (auto _ : state) {
        std::size_t done = 0;
        soxr_oneshot(44100, 48000, 2, pcm.data(), pcm.size() / 2, nullptr, out.data(), out.size() / 2, &done, &io,
                     &quality, nullptr);
        benchmark::DoNotOptimize(done);
    }
    report_audio_rate(state);
}

BENCHMARK_CAPTURE(BM_FfmpegOwnDecode, flac16, flac16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeToPcm, flac16, flac16, "flac")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FfmpegOwnDecode, wav24, wav24)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeToPcm, wav24, wav24, "wav")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ResampleStereo, sinc_44k1_to_48k, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ResampleStereo, cubic_44k1_to_48k, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoxrVeryHighQuality)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
