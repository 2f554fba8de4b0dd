// Decode and resample throughput on a 10-minute stereo file written here
// (16-bit FLAC, 16-bit and 24-bit WAV): seconds of audio per second of work,
// and for decoding the speed relative to FFmpeg's own decoding of the same
// bytes to 32-bit floats (goals: at least 1.0 for WAV, 1.1 for FLAC), from
// memory and streamed from the file (the cache's way). The resampler converts
// the decoded FLAC from 44.1 to 48 kHz, beside soxr's very-high-quality
// converter on the same samples in the same run (goal: at least 2 times its
// speed, `vs_soxr_vhq`).

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <utility>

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

// Named after the process, so two runs at once never write one file.
std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
}

std::vector<std::uint8_t> write_file(const std::string& name, int format) {
    static const std::vector<int> frames = music_like_frames();
    const auto path = temp_path(name);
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
const std::vector<std::uint8_t>& wav16() {
    static const auto bytes = write_file("bench16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return bytes;
}

// FFmpeg's own decoding of the same bytes, in the loop a caller of libavformat
// and libavcodec writes. With `to_float` every frame is converted to
// interleaved stereo 32-bit floats into one buffer for the whole file, sized
// from the stream's stated length, mapped fresh with the huge-page advice
// decode_to_pcm gives its own buffer and touched once as it fills: the same
// result, the same memory. Without it the frames are dropped: the decoder's
// work alone.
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

template <typename Sample, typename Convert>
void convert_stereo(const AVFrame& frame, float* out, Convert convert) {
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
    const auto* left = reinterpret_cast<const Sample*>(frame.extended_data[0]);
    const auto* right = planar ? reinterpret_cast<const Sample*>(frame.extended_data[1]) : left + 1;
    const int step = planar ? 1 : 2;
    for (int i = 0; i < frame.nb_samples; ++i) {
        out[2 * i] = convert(left[i * step]);
        out[2 * i + 1] = convert(right[i * step]);
    }
}

std::size_t ffmpeg_decode(const std::vector<std::uint8_t>& bytes, bool to_float) {
    Memory memory{&bytes, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    AVIOContext* io = avio_alloc_context(buffer, 65536, 0, &memory, read_memory, nullptr, seek_memory);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    avformat_open_input(&format, "input", nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVStream& st = *format->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st.codecpar);
    avcodec_open2(ctx, codec, nullptr);
    const auto stated = static_cast<std::size_t>(av_rescale_q(st.duration, st.time_base, AVRational{1, kRate}));
    const std::size_t out_bytes = to_float ? 2 * stated * sizeof(float) : 0;
    float* out = nullptr;
    if (to_float) {
        void* mapped = ::mmap(nullptr, out_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        ::madvise(mapped, out_bytes, MADV_HUGEPAGE);
        out = static_cast<float*>(mapped);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::size_t frames = 0;
    const auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            if (to_float && frames + std::size_t(frame->nb_samples) <= stated) {
                float* at = out + 2 * frames;
                switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
                case AV_SAMPLE_FMT_S16:
                    convert_stereo<std::int16_t>(*frame, at, [](std::int16_t x) { return float(x) / 32767.0f; });
                    break;
                case AV_SAMPLE_FMT_S32:
                    convert_stereo<std::int32_t>(*frame, at, [](std::int32_t x) { return float(x >> 8) / 8388607.0f; });
                    break;
                default: std::abort();
                }
            }
            frames += std::size_t(frame->nb_samples);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) >= 0) take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    if (to_float) {
        benchmark::DoNotOptimize(out);
        ::munmap(out, out_bytes);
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

// The time of the second of two runs. The first returns its output's memory,
// so the timed run finds the process's memory as a steady stream of decodes
// leaves it. Touching memory the machine has not lent the process recently
// costs more than decoding on a loaded virtual machine, and varies with what
// ran just before; that would drown the comparison.
template <typename Timed>
auto second_run(const Timed& timed_run) {
    timed_run();
    return timed_run();
}

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// A run's wall time and the CPU time of the thread that ran it (its page
// faults included): on a loaded machine the second leaves out the waits for
// the core, which come and go with the other programs.
struct RunTime {
    double wall_s;
    double cpu_s;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report_audio_rate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Written beside the bytes for the streaming entry point, removed when the
// program ends.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::vector<std::uint8_t>& bytes, const char* name)
        : path(temp_path(name)) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// Each timed run starts as a caller that has just read the file starts: with
// a fresh copy of its bytes, released when the run ends (decode_to_pcm takes
// them over; the streaming entry point and FFmpeg leave them aside). Fresh
// memory is costly on a virtual machine and taking it moves where the next
// buffer lands, so every contender pays it alike.
RunTime timed_with_fresh_bytes(const std::vector<std::uint8_t>& bytes,
                               const std::function<void(std::vector<std::uint8_t>)>& work) {
    std::vector<std::uint8_t> owned = bytes;
    const double cpu_start = thread_cpu_seconds();
    const double wall = seconds_of([&] { work(std::move(owned)); });
    return {wall, thread_cpu_seconds() - cpu_start};
}

// Each round times, one after the other, FFmpeg decoding to floats,
// decode_to_pcm on the bytes, decode_file_to_pcm on the same file and FFmpeg's
// decoder alone, so that the machine's state varies alike for all four; the
// ratios are FFmpeg's median time over ours (above 1: faster than FFmpeg), in
// wall time and in the decoding thread's CPU time (`cpu_` counters).
void BM_DecodeAgainstFfmpeg(benchmark::State& state, const std::vector<std::uint8_t>& (*file)(), const char* hint) {
    const auto& bytes = file();
    const TempFile on_disk(bytes, hint[0] == 'f' ? "korvanel-decode-bench.flac" : "korvanel-decode-bench.wav");
    const std::size_t expected_frames = ffmpeg_decode(bytes, false);
    const auto check = [&](const auto& pcm, const char* what) {
        if (!pcm || pcm->samples.size() != 2 * expected_frames) state.SkipWithError(what);
    };
    const auto ffmpeg = [&](bool to_float) {
        return [&bytes, to_float] {
            return timed_with_fresh_bytes(bytes, [to_float](std::vector<std::uint8_t> owned) {
                benchmark::DoNotOptimize(ffmpeg_decode(owned, to_float));
            });
        };
    };
    std::vector<RunTime> to_float, decoder_alone, ours, ours_streamed;
    for (auto _ : state) {
        to_float.push_back(second_run(ffmpeg(true)));
        ours.push_back(second_run([&] {
            return timed_with_fresh_bytes(bytes, [&](std::vector<std::uint8_t> owned) {
                check(daw::audio_graph::decode_to_pcm(hint, std::move(owned)), "decode_to_pcm failed");
            });
        }));
        ours_streamed.push_back(second_run([&] {
            return timed_with_fresh_bytes(bytes, [&](std::vector<std::uint8_t>) {
                check(daw::audio_graph::decode_file_to_pcm(on_disk.path, hint), "decode_file_to_pcm failed");
            });
        }));
        decoder_alone.push_back(second_run(ffmpeg(false)));
        state.SetIterationTime(ours.back().wall_s);
    }
    report_audio_rate(state);
    const auto ratio = [](const std::vector<RunTime>& theirs, const std::vector<RunTime>& mine, double RunTime::*of) {
        const auto times = [of](const std::vector<RunTime>& runs) {
            std::vector<double> out;
            for (const RunTime& run : runs) out.push_back(run.*of);
            return median(out);
        };
        return times(theirs) / times(mine);
    };
    for (const auto& [prefix, of] : {std::pair{"", &RunTime::wall_s}, std::pair{"cpu_", &RunTime::cpu_s}}) {
        const std::string p = prefix;
        state.counters[p + "vs_ffmpeg_to_float"] = ratio(to_float, ours, of);
        state.counters[p + "streamed_vs_ffmpeg_to_float"] = ratio(to_float, ours_streamed, of);
        state.counters[p + "vs_ffmpeg_decoder_alone"] = ratio(decoder_alone, ours, of);
    }
}

const std::vector<float>& decoded_pcm() {
    static const auto pcm = daw::audio_graph::decode_to_pcm("flac", flac16())->samples;
    return pcm;
}

// The windowed-sinc conversion's seconds per run, for the comparison with soxr
// that runs after it.
double sinc_seconds_per_run = 0.0;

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
    if (sinc) sinc_seconds_per_run = seconds / double(state.iterations());
    state.counters["output_alloc_share"] =
        seconds_of([&] { benchmark::DoNotOptimize(std::vector<float>(samples).data()); }) /
        (seconds / double(state.iterations()));
}

void BM_SoxrVeryHighQuality(benchmark::State& state) {
    const auto& pcm = decoded_pcm();
    std::vector<float> out(pcm.size() * 48000 / 44100 + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    double seconds = 0;
    for (auto _ : state) {
        std::size_t done = 0;
        seconds += seconds_of([&] {
            soxr_oneshot(44100, 48000, 2, pcm.data(), pcm.size() / 2, nullptr, out.data(), out.size() / 2, &done,
                         &io, &quality, nullptr);
        });
        benchmark::DoNotOptimize(done);
    }
    report_audio_rate(state);
    if (sinc_seconds_per_run > 0) {
        state.counters["vs_soxr_vhq"] = seconds / double(state.iterations()) / sinc_seconds_per_run;
    }
}

BENCHMARK_CAPTURE(BM_DecodeAgainstFfmpeg, flac16, flac16, "flac")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_DecodeAgainstFfmpeg, wav24, wav24, "wav")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_DecodeAgainstFfmpeg, wav16, wav16, "wav")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_ResampleStereo, sinc_44k1_to_48k, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ResampleStereo, cubic_44k1_to_48k, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoxrVeryHighQuality)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
