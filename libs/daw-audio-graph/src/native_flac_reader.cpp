/*
 * Decodes a native FLAC stream into interleaved stereo floats, with libFLAC calling back for
 * bytes, metadata, frames and errors. The callbacks share one FlacSession through the data
 * pointer, and since they can only continue or abort, they leave the reason for stopping in its
 * flags. read_native_flac() turns those flags into a result, an error, or none for the general
 * decoder.
 */
#include "native_flac_reader.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "daw/core/system_error_text.hpp"
#include "decoded_reservation.hpp"
#include "sample_conversion.hpp"

namespace daw::audio_graph {
namespace {

struct DecoderFree {
    void operator()(FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete(decoder); }
};

// What the callbacks share while one stream decodes.
struct FlacSession {
    RandomAccessBytes& bytes;
    std::uint64_t max_frames;
    // The only read cursor: no seek callback is given to libFLAC, so bytes are taken strictly
    // front to back.
    std::uint64_t position = 0;
    DecodedPcm out{};
    unsigned channels = 0;
    unsigned bits = 0;
    int read_error = 0;             // the errno of a failed read
    bool over_limit = false;        // more frames than the limit
    bool for_general_decoder = false; // anything the general decoder must judge
};

FLAC__StreamDecoderReadStatus read_stream(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* count,
                                          void* data) {
    auto& s = *static_cast<FlacSession*>(data);
    // On entry count is the room in the buffer, on return the bytes delivered. A short read is
    // fine; only zero bytes end the stream.
    const auto read = s.bytes.read_at(s.position, std::span(buffer, *count));
    if (!read) {
        s.read_error = read.error();
        *count = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *count = *read;
    s.position += *read;
    return *read == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool at_end(const FLAC__StreamDecoder*, void* data) {
    const auto& s = *static_cast<FlacSession*>(data);
    return s.position >= s.bytes.size();
}

void take_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto& s = *static_cast<FlacSession*>(data);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    s.out.sample_rate = info.sample_rate;
    s.channels = info.channels;
    s.bits = info.bits_per_sample;
    // Only noted here, as this callback cannot abort; take_frame stops at the first frame.
    if (info.sample_rate == 0 || info.bits_per_sample >= 32) s.for_general_decoder = true;
    // The stated total is only the file's claim (0 means unknown), so the reservation is also
    // given the file's size and the frame limit.
    const auto stated = static_cast<std::int64_t>(std::min<FLAC__uint64>(info.total_samples, INT64_MAX));
    reserve_for_stated_frames(s.out.samples, stated,
                              compressed_holdable_frames(static_cast<std::int64_t>(s.bytes.size())), s.max_frames);
}

// The frame's channels 0 and 1 (or 0 twice) as FFmpeg's decoder hands them
// on: shifted to the top of a 16-bit or 32-bit sample, then converted.
template <typename Convert>
void append_frame(const FLAC__int32* left, const FLAC__int32* right, std::size_t frames, float* out, Convert convert) {
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = convert(left[i]);
        out[2 * i + 1] = convert(right[i]);
    }
}

FLAC__StreamDecoderWriteStatus take_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    auto& s = *static_cast<FlacSession*>(data);
    const FLAC__FrameHeader& header = frame->header;
    // Also catches a frame that arrives before any stream info, since channels is then still 0.
    if (s.for_general_decoder || header.sample_rate != s.out.sample_rate || header.channels != s.channels ||
        header.bits_per_sample != s.bits) {
        s.for_general_decoder = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t frames = header.blocksize;
    // Checked before the result grows, and a total exactly at the limit passes. With a limit of
    // 100000 and 98304 frames held, a block of 4096 is refused whole.
    if (s.out.samples.size() / 2 + frames > s.max_frames) {
        s.over_limit = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t first = s.out.samples.size();
    s.out.samples.resize(first + 2 * frames);
    // Taken after the resize, which may move the samples.
    float* out = s.out.samples.data() + first;
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = s.channels >= 2 ? buffer[1] : buffer[0];
    if (s.bits <= 16) {
        // A 12-bit sample shifts by 4, so 2047 becomes 32752 and -1 becomes -16; the cast to 16
        // bits restores the sign.
        const int shift = 16 - static_cast<int>(s.bits);
        append_frame(left, right, frames, out, [shift](FLAC__int32 x) {
            return s16_sample_to_float(static_cast<std::int16_t>(static_cast<std::uint32_t>(x) << shift));
        });
    } else {
        // 24-bit samples shift by 8. Streams of 32 bits were turned away above, so the shift is at
        // least 1.
        const int shift = 32 - static_cast<int>(s.bits);
        const S32ValidBitsToFloat convert(static_cast<int>(s.bits));
        append_frame(left, right, frames, out, [shift, convert](FLAC__int32 x) {
            return convert(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << shift));
        });
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    // libFLAC may carry on after an error, so the flag makes take_frame abort at the next frame
    // and voids the result even if none follows.
    static_cast<FlacSession*>(data)->for_general_decoder = true;
}

bool starts_native_flac(RandomAccessBytes& bytes) {
    std::array<std::uint8_t, 4> magic{};
    // A failed or short read counts as not FLAC, which leaves the file to the general decoder.
    return bytes.read_at(0, magic).value_or(0) == magic.size() && std::memcmp(magic.data(), "fLaC", 4) == 0;
}

} // namespace

std::optional<std::expected<DecodedPcm, AudioDataError>> read_native_flac(RandomAccessBytes& bytes,
                                                                           DecodeLimits limits) {
    if (!starts_native_flac(bytes)) return std::nullopt;
    const std::unique_ptr<FLAC__StreamDecoder, DecoderFree> decoder(FLAC__stream_decoder_new());
    if (!decoder) return std::nullopt;
    FlacSession session{.bytes = bytes, .max_frames = limits.max_frames, .out = {}};
    if (FLAC__stream_decoder_init_stream(decoder.get(), read_stream, nullptr, nullptr, nullptr, at_end, take_frame,
                                         take_metadata, note_error,
                                         &session) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return std::nullopt;
    }
    const bool finished = FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) != 0;
    // An abort from a failed read or the limit also leaves finished false, so both are tested
    // first; otherwise they would come back as none instead of an error.
    if (session.read_error != 0) {
        return std::unexpected(AudioDataError::read(core::system_error_text(session.read_error)));
    }
    if (session.over_limit) {
        return std::unexpected(
            AudioDataError::decode("decoded audio exceeds " + std::to_string(limits.max_frames) + " frames"));
    }
    // A zero rate or channel count also covers a stream that ended without stream info.
    if (!finished || session.for_general_decoder || session.out.sample_rate == 0 || session.channels == 0) {
        return std::nullopt;
    }
    release_unused_room(session.out.samples);
    return std::move(session.out);
}

} // namespace daw::audio_graph
