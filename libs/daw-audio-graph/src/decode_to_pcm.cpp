/*
 * Turns an audio file, held in memory or opened by path, into interleaved stereo floats. On the
 * fastest route the direct WAV and FLAC readers get the first try; what they decline goes to
 * Decoding, which feeds FFmpeg through a pair of read and seek callbacks. Decoding runs open,
 * build_decoder and decode_packets in that order, since each uses what the one before set up: the
 * chosen stream, then the codec. Decoded frames collect in one result, and failures, running out
 * of memory included, come back as AudioDataError values.
 */
#include "daw/audio_graph/decode_to_pcm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "daw/core/system_error_text.hpp"
#include "decoded_frame_append.hpp"
#include "decode_routes.hpp"
#include "decoded_reservation.hpp"
#include "native_flac_reader.hpp"
#include "plain_wav_reader.hpp"
#include "random_access_bytes.hpp"
#include "wav_sample_container.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace daw::audio_graph {
namespace {

constexpr int kReadAheadBytes = 64 * 1024;

// The containers the program reads. FFmpeg knows many more (AIFF among them);
// those are refused so that what plays does not depend on the FFmpeg build.
constexpr std::array<std::string_view, 5> kReadableContainers = {"wav", "flac", "mp3", "ogg",
                                                                 "matroska,webm"};

std::string av_error_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

// ---- the byte streams FFmpeg reads through --------------------------------

struct MemoryStream {
    // Borrowed, not copied: the vector has to outlive the stream and keep its size while FFmpeg
    // reads.
    const std::vector<std::uint8_t>& bytes;
    std::int64_t position = 0;
};

// Hands out fewer bytes than asked near the end. With 10 bytes in all and position 8, a request
// for 4 copies 2, and the next call returns AVERROR_EOF, the code FFmpeg expects at the end
// instead of 0.
int read_memory(void* opaque, std::uint8_t* buffer, int size) {
    auto& stream = *static_cast<MemoryStream*>(opaque);
    const auto total = static_cast<std::int64_t>(stream.bytes.size());
    const std::int64_t available = total - stream.position;
    if (available <= 0) return AVERROR_EOF;
    const auto count = static_cast<int>(std::min<std::int64_t>(available, size));
    std::memcpy(buffer, stream.bytes.data() + stream.position, static_cast<std::size_t>(count));
    stream.position += count;
    return count;
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
    auto& stream = *static_cast<MemoryStream*>(opaque);
    const auto total = static_cast<std::int64_t>(stream.bytes.size());
    if ((whence & AVSEEK_SIZE) != 0) return total;
    std::int64_t target = 0;
    // AVSEEK_FORCE is a flag that may be combined with the origin, so it is masked off before the
    // origin is compared.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = stream.position + offset; break;
    case SEEK_END: target = total + offset; break;
    default: return AVERROR(EINVAL);
    }
    // A target past the end is accepted and shows up as end of stream at the next read; one before
    // the start is refused and leaves the position unchanged.
    if (target < 0) return AVERROR(EINVAL);
    stream.position = target;
    return target;
}

// Reads the file as FFmpeg asks for it, so only the read-ahead buffer is held.
// FFmpeg treats a failed read like the end of the stream, so the first
// failure is kept here and fails the decoding afterwards.
struct FileStream {
    int fd = -1;
    int read_error = 0;

    FileStream() = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream() {
        if (fd >= 0) ::close(fd);
    }
};

// Short reads are passed on as they are, since FFmpeg asks again for the rest. An interrupted read
// is retried and leaves no trace in read_error.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
    auto& stream = *static_cast<FileStream*>(opaque);
    while (true) {
        const ssize_t count = ::read(stream.fd, buffer, static_cast<std::size_t>(size));
        if (count > 0) return static_cast<int>(count);
        if (count == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        stream.read_error = errno;
        return AVERROR(errno);
    }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    auto& stream = *static_cast<FileStream*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat info {};
        if (::fstat(stream.fd, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const off_t target = ::lseek(stream.fd, offset, whence & ~AVSEEK_FORCE);
    if (target < 0) return AVERROR(errno);
    return target;
}

using ReadPacketFn = int (*)(void*, std::uint8_t*, int);
using SeekFn = std::int64_t (*)(void*, std::int64_t, int);

// avio_context_free leaves the buffer alone, so it is freed first, and through io->buffer because
// FFmpeg may have replaced the one allocated in open.
struct IoContextFree {
    void operator()(AVIOContext* io) const noexcept {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
// This does not close the AVIOContext: FFmpeg leaves a pb that was set before opening to its
// owner, here io_.
struct FormatContextClose {
    void operator()(AVFormatContext* format) const noexcept { avformat_close_input(&format); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* codec) const noexcept { avcodec_free_context(&codec); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextClose>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// ---- the decoding session ------------------------------------------------

class Decoding {
public:
    // `stream` is read through `read` and `seek`; `read_error`, when given, is
    // where the stream keeps the errno of a failed read.
    Decoding(void* stream, ReadPacketFn read, SeekFn seek, const int* read_error, DecodeLimits limits)
        : stream_(stream), read_(read), seek_(seek), read_error_(read_error), max_frames_(limits.max_frames) {}

    // Meant for one call per object: decoding moves result_ out and leaves the stream wherever
    // reading ended.
    std::expected<DecodedPcm, AudioDataError> run(const std::optional<std::string>& hint) {
        auto decoded = decode(hint);
        // Checked even when decoding succeeded, because FFmpeg may have taken the failed read for
        // the end of the file and returned a shortened result. The read error also replaces any
        // decode error it caused. Memory streams pass null and skip this.
        if (read_error_ != nullptr && *read_error_ != 0) {
            return std::unexpected(AudioDataError::read(core::system_error_text(*read_error_)));
        }
        return decoded;
    }

private:
    std::expected<DecodedPcm, AudioDataError> decode(const std::optional<std::string>& hint) {
        if (auto opened = open(hint); !opened) return std::unexpected(opened.error());
        if (auto built = build_decoder(); !built) return std::unexpected(built.error());
        return decode_packets();
    }

    // The first four bytes, after which the stream is back at its start: a WAV
    // file's byte order is told by its "RIFF" or "RIFX" tag, which FFmpeg
    // does not pass on for every sample format.
    std::array<std::uint8_t, 4> leading_tag() {
        std::array<std::uint8_t, 4> tag{};
        // A read may give fewer than four bytes, so the loop goes on until the tag is full. A
        // shorter file or a failed read leaves zeros in the rest and so cannot match RIFX.
        for (int filled = 0; filled < int(tag.size());) {
            const int got = read_(stream_, tag.data() + filled, int(tag.size()) - filled);
            if (got <= 0) break;
            filled += got;
        }
        // These reads bypass the AVIOContext, which is made later and takes the stream to be at
        // offset 0.
        seek_(stream_, 0, SEEK_SET);
        return tag;
    }

    std::expected<void, AudioDataError> open(const std::optional<std::string>& hint) {
        constexpr std::array<std::uint8_t, 4> kRifx = {'R', 'I', 'F', 'X'};
        const bool big_endian_wav = leading_tag() == kRifx;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAheadBytes));
        if (buffer == nullptr) return std::unexpected(AudioDataError::decode("probe failed: out of memory"));
        // The 0 makes the context read-only, hence no write callback. On success the buffer
        // belongs to the context; on failure it has no owner yet and is freed by hand below.
        io_.reset(avio_alloc_context(buffer, kReadAheadBytes, 0, stream_, read_, nullptr, seek_));
        if (!io_) {
            av_free(buffer);
            return std::unexpected(AudioDataError::decode("probe failed: out of memory"));
        }
        AVFormatContext* raw = avformat_alloc_context();
        if (raw == nullptr) return std::unexpected(AudioDataError::decode("probe failed: out of memory"));
        // Setting pb before opening is what makes FFmpeg read through the callbacks; the name made
        // below then serves probing and is not opened as a file.
        raw->pb = io_.get();
        // FFmpeg scores the probe by the name's extension as well as by content.
        const std::string name = hint ? "input." + *hint : std::string("input");
        // On failure avformat_open_input frees the context itself and nulls raw, so only a
        // successful open is handed to format_.
        if (const int r = avformat_open_input(&raw, name.c_str(), nullptr, nullptr); r < 0) {
            // FFmpeg reads big-endian WAV of few sample formats and refuses the others.
            const char* what = big_endian_wav ? "probe failed: big-endian WAV (RIFX): " : "probe failed: ";
            return std::unexpected(AudioDataError::decode(what + av_error_text(r)));
        }
        format_.reset(raw);
        const std::string_view container = format_->iformat->name;
        if (std::find(kReadableContainers.begin(), kReadableContainers.end(), container) ==
            kReadableContainers.end()) {
            return std::unexpected(
                AudioDataError::decode("probe failed: unsupported container " + std::string(container)));
        }
        if (const int r = avformat_find_stream_info(format_.get(), nullptr); r < 0) {
            return std::unexpected(AudioDataError::decode("probe failed: " + av_error_text(r)));
        }
        stream_index_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_index_ < 0) return std::unexpected(AudioDataError::decode("no default track"));
        const AVCodecParameters& params = *format_->streams[stream_index_]->codecpar;
        if (params.sample_rate <= 0) return std::unexpected(AudioDataError::decode("no sample rate"));
        result_.sample_rate = static_cast<std::uint32_t>(params.sample_rate);
        const int declared_channels = params.ch_layout.nb_channels;
        // 0 channels means that the count was not stated, which is treated as stereo;
        // append_frames still falls back to the left channel if a frame has only one. A declared
        // mono stream plays its first channel on both sides.
        reading_.stereo = declared_channels == 0 || declared_channels >= 2;
        if (container == "wav") {
            // Passes the stream's own parameters, the same object that params refers to, so any
            // change made to them is seen by the codec_id test below and by build_decoder.
            auto samples = fit_wav_sample_container(*format_->streams[stream_index_]->codecpar, big_endian_wav);
            if (!samples) return std::unexpected(samples.error());
            wav_valid_bits_ = samples->valid_bits;
            reading_.file_stores_integers = samples->integers;
        }
        reading_.file_stores_integers = reading_.file_stores_integers || stores_integers(params.codec_id);
        reserve_for_declared_duration();
        return {};
    }

    // Lossless and integer PCM codecs: a float they decode to that is not a
    // number is a misread, not a value of the file.
    static bool stores_integers(AVCodecID id) {
        switch (id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE: return true;
        default: return false;
        }
    }

    // The container's duration, when it states one, lets the samples land in place.
    void reserve_for_declared_duration() {
        const AVStream& stream = *format_->streams[stream_index_];
        std::int64_t frames = 0;
        // The stream's own duration is preferred, counted in its time base; the container's is the
        // fallback, in units of 1 / AV_TIME_BASE second. 480000 ticks of 1/48000 s and 10000000
        // microseconds both give 480000 frames at 48000 Hz.
        if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
            frames = av_rescale_q(stream.duration, stream.time_base, AVRational{1, int(result_.sample_rate)});
        } else if (format_->duration > 0) {
            frames = av_rescale(format_->duration, result_.sample_rate, AV_TIME_BASE);
        }
        const std::int64_t file_bytes = avio_size(io_.get());
        if (frames <= 0 || file_bytes <= 0) return;
        const AVCodecParameters& params = *stream.codecpar;
        const int pcm_bits = av_get_bits_per_sample(params.codec_id);
        const int channels = std::max(params.ch_layout.nb_channels, 1);
        // Upper bound on the frames the file can hold. 16-bit stereo takes 16 / 8 * 2 = 4 bytes a
        // frame, so a 1920044-byte WAV allows 480011. Codecs under 8 bits a sample make the
        // product 0, which max raises to 1 so the division is defined.
        const std::int64_t holdable = pcm_bits > 0 ? file_bytes / std::max<std::int64_t>(1, pcm_bits / 8 * channels)
                                                   : compressed_holdable_frames(file_bytes);
        reserve_for_stated_frames(result_.samples, frames, holdable, max_frames_);
    }

    // FFmpeg's own Opus decoder strays from the reference decoder on mono
    // streams (by a quarter of the signal's level in the first half second);
    // the reference library's decoder is taken when the build has it.
    static const AVCodec* find_decoder(AVCodecID id) {
        if (id == AV_CODEC_ID_OPUS) {
            if (const AVCodec* reference = avcodec_find_decoder_by_name("libopus")) return reference;
        }
        return avcodec_find_decoder(id);
    }

    // The order matters: parameters, time base and the wanted sample format have to be in the
    // context before avcodec_open2, which reads them as it starts the decoder.
    std::expected<void, AudioDataError> build_decoder() {
        const AVStream& stream = *format_->streams[stream_index_];
        const AVCodec* codec = find_decoder(stream.codecpar->codec_id);
        if (codec == nullptr) {
            return std::unexpected(AudioDataError::decode(std::string("decoder build: no decoder for ") +
                                                          avcodec_get_name(stream.codecpar->codec_id)));
        }
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) return std::unexpected(AudioDataError::decode("decoder build: out of memory"));
        if (const int r = avcodec_parameters_to_context(codec_.get(), stream.codecpar); r < 0) {
            return std::unexpected(AudioDataError::decode("decoder build: " + av_error_text(r)));
        }
        codec_->pkt_timebase = stream.time_base;
        // The reference Opus decoder gives 16-bit integers unless floats are asked for.
        if (stream.codecpar->codec_id == AV_CODEC_ID_OPUS) codec_->request_sample_fmt = AV_SAMPLE_FMT_FLT;
        if (const int r = avcodec_open2(codec_.get(), codec, nullptr); r < 0) {
            return std::unexpected(AudioDataError::decode("decoder build: " + av_error_text(r)));
        }
        return {};
    }

    // Feeds packets one at a time and drains the decoder after each, since FFmpeg may refuse a new
    // packet with AVERROR(EAGAIN) while finished frames are waiting.
    std::expected<DecodedPcm, AudioDataError> decode_packets() {
        PacketPtr packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_) return std::unexpected(AudioDataError::decode("out of memory"));
        while (true) {
            const int r = av_read_frame(format_.get(), packet.get());
            // A demuxer may report another error when the bytes run out, so an error at the end of
            // the stream counts as the end. A failed read may arrive here too, and run then turns
            // it into a read error.
            if (r == AVERROR_EOF || (r < 0 && avio_feof(io_.get()) != 0)) break;
            if (r < 0) return std::unexpected(AudioDataError::decode("read packet: " + av_error_text(r)));
            if (packet->stream_index != stream_index_) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent == AVERROR_INVALIDDATA) continue; // a damaged packet is skipped
            if (sent < 0) return std::unexpected(AudioDataError::decode("decode: " + av_error_text(sent)));
            if (auto drained = receive_frames(); !drained) return std::unexpected(drained.error());
        }
        // Decoders may hold frames back; they belong to the file too.
        if (const int r = avcodec_send_packet(codec_.get(), nullptr); r < 0 && r != AVERROR_EOF) {
            return std::unexpected(AudioDataError::decode("decode: " + av_error_text(r)));
        }
        if (auto drained = receive_frames(); !drained) return std::unexpected(drained.error());
        // Shrinks when the unused room exceeds a quarter of the samples plus 65536: 400000 samples
        // in room for 968192 leave 568192 spare against a bound of 165536.
        release_unused_room(result_.samples);
        return std::move(result_);
    }

    // Success means that this drain is over: the decoder wants another packet, has nothing left,
    // or reported damaged data, which does not fail the file.
    std::expected<void, AudioDataError> receive_frames() {
        while (true) {
            const int r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF || r == AVERROR_INVALIDDATA) return {};
            if (r < 0) return std::unexpected(AudioDataError::decode("decode: " + av_error_text(r)));
            // A chained stream may restart the decoder with new parameters. A new
            // rate cannot be joined to the audio before it, so it fails the file
            // rather than playing the rest at the wrong speed.
            if (frame_->sample_rate > 0 && static_cast<std::uint32_t>(frame_->sample_rate) != result_.sample_rate) {
                if (!result_.samples.empty()) {
                    return std::unexpected(AudioDataError::decode(
                        "decoder reset: sample rate changed from " + std::to_string(result_.sample_rate) +
                        " to " + std::to_string(frame_->sample_rate)));
                }
                // Nothing has been appended yet, so the decoder's rate simply replaces the one the
                // container stated.
                result_.sample_rate = static_cast<std::uint32_t>(frame_->sample_rate);
            }
            // Two floats make a frame, hence the division. Testing before the append keeps the
            // result within the limit: with a limit of 1000 and 600 held, a 512-frame buffer is
            // refused whole, while one of 400 still fits.
            if (result_.samples.size() / 2 + static_cast<std::uint64_t>(frame_->nb_samples) > max_frames_) {
                return std::unexpected(
                    AudioDataError::decode("decoded audio exceeds " + std::to_string(max_frames_) + " frames"));
            }
            // The WAV's own count wins. A decoder that states none gives 0, which
            // append_decoded_frame takes as the full 32-bit word.
            reading_.valid_bits = wav_valid_bits_ > 0 ? wav_valid_bits_ : codec_->bits_per_raw_sample;
            auto appended = append_decoded_frame(*frame_, reading_, result_);
            av_frame_unref(frame_.get());
            if (!appended) return std::unexpected(appended.error());
        }
    }

    // Not owned; it must outlive this object, which both callers ensure by declaring the stream
    // first.
    void* stream_;
    ReadPacketFn read_;
    SeekFn seek_;
    const int* read_error_;
    std::uint64_t max_frames_;
    IoContextPtr io_;
    FormatContextPtr format_; // declared after io_: closed first
    CodecContextPtr codec_;
    FramePtr frame_;
    int stream_index_ = -1;
    // open fixes stereo and file_stores_integers for the whole file; valid_bits is refreshed for
    // each frame.
    SampleReading reading_;
    int wav_valid_bits_ = 0; // 0: the decoder's own bits per raw sample
    DecodedPcm result_;
};

// Out of memory while decoding fails the file rather than the program.
template <typename Work>
std::expected<DecodedPcm, AudioDataError> guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioDataError::decode("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(AudioDataError::decode("out of memory"));
    }
}

// A plain PCM WAV or native FLAC file, read without FFmpeg; none for any other.
std::optional<std::expected<DecodedPcm, AudioDataError>> read_directly(RandomAccessBytes& bytes,
                                                                       DecodeLimits limits) {
    // An empty optional means declined, and only then is FLAC tried; a WAV error is an answer and
    // is returned.
    if (auto wav = read_plain_wav(bytes, limits)) return wav;
    return read_native_flac(bytes, limits);
}

} // namespace

std::expected<DecodedPcm, AudioDataError> decode_bytes_by(DecodeRoute route,
                                                          const std::optional<std::string>& extension_hint,
                                                          std::vector<std::uint8_t> bytes, DecodeLimits limits) {
    return guarded([&]() -> std::expected<DecodedPcm, AudioDataError> {
        if (route == DecodeRoute::Fastest) {
            MemoryBytes direct(bytes);
            // A filled optional ends the decoding even when it holds an error: on this route
            // FFmpeg gets only what the direct readers decline.
            if (auto decoded = read_directly(direct, limits)) return std::move(*decoded);
        }
        MemoryStream memory{bytes};
        Decoding decoding(&memory, read_memory, seek_memory, nullptr, limits);
        return decoding.run(extension_hint);
    });
}

// The stream is declared before the Decoding object and so destroyed after it: the descriptor
// stays open until FFmpeg has let go, and is closed on each return and when an exception leaves
// the lambda.
std::expected<DecodedPcm, AudioDataError> decode_file_by(DecodeRoute route, const std::filesystem::path& path,
                                                         const std::optional<std::string>& extension_hint,
                                                         DecodeLimits limits) {
    return guarded([&]() -> std::expected<DecodedPcm, AudioDataError> {
        FileStream file;
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return std::unexpected(AudioDataError::read(core::system_error_text(errno)));
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        struct stat info {};
        // If fstat fails, the size is unknown and the direct readers are skipped; FFmpeg reads the
        // file instead.
        if (route == DecodeRoute::Fastest && ::fstat(file.fd, &info) == 0) {
            // Positioned reads leave the file's offset at the start for FFmpeg.
            FileBytes direct(file.fd, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
            if (auto decoded = read_directly(direct, limits)) return std::move(*decoded);
        }
        Decoding decoding(&file, read_file, seek_file, &file.read_error, limits);
        return decoding.run(extension_hint);
    });
}

std::expected<DecodedPcm, AudioDataError> decode_to_pcm(const std::optional<std::string>& extension_hint,
                                                        std::vector<std::uint8_t> bytes, DecodeLimits limits) {
    return decode_bytes_by(DecodeRoute::Fastest, extension_hint, std::move(bytes), limits);
}

std::expected<DecodedPcm, AudioDataError> decode_file_to_pcm(const std::filesystem::path& path,
                                                             const std::optional<std::string>& extension_hint,
                                                             DecodeLimits limits) {
    return decode_file_by(DecodeRoute::Fastest, path, extension_hint, limits);
}

} // namespace daw::audio_graph
