// The four host tables an ARA plug-in calls from any of its threads: audio
// access over the bridge's PCM, archive reading and writing, musical context
// content, and the playback requests forwarded to the session's callback.
// They take no lock and never throw; everything they read is published by the
// session atomically.

#include "ara_shim_probe_session.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace daw::plugin_vst3::ara_shim {

namespace {

// For audio access, archiving and content access the controller ref is the session's address,
// which this casts back; null stays null. Playback uses a target of its own, see forward_request.
ProbeSession* host_session(const void* controller) noexcept {
    return static_cast<ProbeSession*>(const_cast<void*>(controller));
}

// -------------------------------------------------------------- audio access

ara::ARAAudioReaderHostRef createAudioReaderForSource(ara::ARAAudioAccessControllerHostRef controller,
                                                      ara::ARAAudioSourceHostRef source,
                                                      ara::ARABool use_64_bit_samples) noexcept {
    ProbeSession* session = host_session(controller);
    if (session == nullptr || source != session->audio_source_host_ref() || session->audio_source.session != session) {
        return nullptr;
    }
    // The plug-in owns the reader until it calls destroyAudioReader; a failed allocation gives it
    // null. The reader points into the session, not at the samples, so it notices a later revoke.
    auto* reader = new (std::nothrow) AudioReader{&session->audio_source, use_64_bit_samples != ara::kARAFalse};
    return reinterpret_cast<ara::ARAAudioReaderHostRef>(reader);
}

// Writes `count` samples: silence up to `skip`, then `copied` samples of `in`, then silence. The
// caller keeps skip + copied within count. Count 8, skip 3 and copied 5 leave no tail; with skip
// and copied both 0 the whole buffer is silence and `in` is not read.
template <class Sample>
void fill_channel(Sample* out, std::int64_t count, const float* in, std::int64_t skip, std::int64_t copied) noexcept {
    std::fill(out, out + skip, Sample{0});
    if constexpr (sizeof(Sample) == sizeof(float)) {
        if (copied > 0) std::memcpy(out + skip, in, static_cast<std::size_t>(copied) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < copied; ++i) out[skip + i] = static_cast<Sample>(in[i]);
    }
    std::fill(out + skip + copied, out + count, Sample{0});
}

// Fills whatever lies outside the source with silence, and that still counts as success. False is
// left for bad arguments, a reader of another session and samples that are not published.
ara::ARABool readAudioSamples(ara::ARAAudioAccessControllerHostRef controller, ara::ARAAudioReaderHostRef reader_ref,
                              ara::ARASamplePosition position, ara::ARASampleCount count,
                              void* const buffers[]) noexcept {
    const ProbeSession* session = host_session(controller);
    const auto* reader = reinterpret_cast<const AudioReader*>(reader_ref);
    if (session == nullptr || reader == nullptr || reader->source == nullptr || count < 0 ||
        reader->source->session != session || (buffers == nullptr && count > 0)) {
        return ara::kARAFalse;
    }
    // An empty read succeeds before buffers and samples are looked at, so also after a revoke.
    if (count == 0) return ara::kARATrue;
    const std::size_t sample_bytes = reader->use_64_bit_samples ? sizeof(double) : sizeof(float);
    // Keeps count times the sample size within size_t; for 64-bit samples on a 64-bit platform the
    // limit is 2^61 - 1 samples.
    if (static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sample_bytes) {
        return ara::kARAFalse;
    }
    // Loaded once, so all channels come from the same source even if another thread revokes it
    // during the read. The acquire makes the fields written before publishing visible.
    const SampleSource* samples = reader->source->samples.load(std::memory_order_acquire);
    if (samples == nullptr) return ara::kARAFalse;
    // All pointers are tested before the first write, so a refused read leaves each buffer as it
    // was.
    for (std::int32_t channel = 0; channel < samples->channel_count; ++channel) {
        if (buffers[channel] == nullptr) return ara::kARAFalse;
    }
    // Output index `skip` takes source sample `start`. A position is compared,
    // never negated: its absolute value may not exist.
    std::int64_t skip = 0;
    std::int64_t start = 0;
    std::int64_t copied = 0;
    if (position < 0) {
        // count is positive here, so -count exists, and a position above it can be negated.
        // Position -3 with count 8 gives skip 3 and at most 5 copied samples; position -8 or lower
        // lies wholly before the source and copies none.
        if (position > -count) {
            skip = -position;
            copied = std::min(samples->sample_count, count - skip);
        }
    } else if (position < samples->sample_count) {
        // With 100 samples, position 95 and count 10, copied is 5 and the last five outputs are
        // silence. The subtraction cannot overflow, as position + count could. From position 100
        // on nothing is copied.
        start = position;
        copied = std::min(samples->sample_count - start, count);
    }
    for (std::int32_t channel = 0; channel < samples->channel_count; ++channel) {
        const float* in = samples->channels[static_cast<std::size_t>(channel)] + start;
        if (reader->use_64_bit_samples) {
            fill_channel(static_cast<double*>(buffers[channel]), count, in, skip, copied);
        } else {
            fill_channel(static_cast<float*>(buffers[channel]), count, in, skip, copied);
        }
    }
    return ara::kARATrue;
}

void destroyAudioReader(ara::ARAAudioAccessControllerHostRef, ara::ARAAudioReaderHostRef reader) noexcept {
    delete reinterpret_cast<AudioReader*>(reader);
}

// ----------------------------------------------------------------- archiving

ArchiveReader* active_reader_of(const void* controller, ara::ARAArchiveReaderHostRef reader) noexcept {
    const ProbeSession* session = host_session(controller);
    if (session == nullptr || reader == nullptr) return nullptr;
    ArchiveReader* active = session->active_reader.load(std::memory_order_acquire);
    // The plug-in's address is only compared, and fields are reached through the session's own
    // pointer. A ref used when no restore is running therefore gets null and is not dereferenced.
    return reinterpret_cast<ArchiveReader*>(reader) == active ? active : nullptr;
}

ara::ARASize getArchiveSize(ara::ARAArchivingControllerHostRef controller,
                            ara::ARAArchiveReaderHostRef reader_ref) noexcept {
    const ArchiveReader* reader = active_reader_of(controller, reader_ref);
    return reader == nullptr ? 0 : reader->length;
}

ara::ARABool readBytesFromArchive(ara::ARAArchivingControllerHostRef controller,
                                  ara::ARAArchiveReaderHostRef reader_ref, ara::ARASize position,
                                  ara::ARASize length, ara::ARAByte buffer[]) noexcept {
    ArchiveReader* reader = active_reader_of(controller, reader_ref);
    if (reader == nullptr) return ara::kARAFalse;
    // Zero bytes are granted at any position, even past the end, without marking the read as
    // failed.
    if (length == 0) return ara::kARATrue;
    ara::ARASize end = 0;
    // The sum is tested for overflow, as it could wrap to a small value and pass the bound. In an
    // archive of 100 bytes, position 90 with length 10 ends at 100 and is served; length 11 is
    // not.
    if (buffer == nullptr || reader->bytes == nullptr || __builtin_add_overflow(position, length, &end) ||
        end > reader->length) {
        // Outlasts this call: restoreBridgeArchiveInEditing looks at it afterwards and fails the
        // restore even if the plug-in reports success.
        reader->read_failed.store(true, std::memory_order_release);
        return ara::kARAFalse;
    }
    std::memcpy(buffer, reader->bytes + position, length);
    return ara::kARATrue;
}

ara::ARABool writeBytesToArchive(ara::ARAArchivingControllerHostRef controller,
                                 ara::ARAArchiveWriterHostRef writer_ref, ara::ARASize position,
                                 ara::ARASize length, const ara::ARAByte buffer[]) noexcept {
    const ProbeSession* session = host_session(controller);
    if (session == nullptr || writer_ref == nullptr) return ara::kARAFalse;
    BoundedArchiveWriter* writer = session->active_writer.load(std::memory_order_acquire);
    // With no store running `writer` is null while writer_ref is not, so this comparison also
    // refuses that case before `writer` is used.
    if (reinterpret_cast<BoundedArchiveWriter*>(writer_ref) != writer) return ara::kARAFalse;
    return writer->write(position, length, buffer) ? ara::kARATrue : ara::kARAFalse;
}

// Serves both progress notifications, which the bridge does not show.
void notifyArchivingProgress(ara::ARAArchivingControllerHostRef, float) noexcept {}

// The returned text belongs to the active reader and is valid until the restore call ends.
ara::ARAPersistentID getDocumentArchiveID(ara::ARAArchivingControllerHostRef controller,
                                          ara::ARAArchiveReaderHostRef reader_ref) noexcept {
    const ArchiveReader* reader = active_reader_of(controller, reader_ref);
    return reader == nullptr ? nullptr : reader->archive_id.c_str();
}

// ------------------------------------------------------------ content access

bool has_content(const MusicalContextStorage* storage, ara::ARAContentType type) noexcept {
    if (storage == nullptr || !storage->valid) return false;
    if (type == ara::kARAContentTypeTempoEntries) return !storage->tempo_entries.empty();
    if (type == ara::kARAContentTypeBarSignatures) return !storage->bar_signatures.empty();
    return false;
}

// Runs `read(storage)` with the session's storage when `musical_context` is
// the session's own musical context and holds content of `type`, else with
// null; the storage stays allocated while `read` runs.
template <class Read>
auto with_available_content(ara::ARAContentAccessControllerHostRef controller,
                            ara::ARAMusicalContextHostRef musical_context, ara::ARAContentType type,
                            Read&& read) noexcept {
    ProbeSession* session = host_session(controller);
    // A context that is not the session's goes to `read` as null, so each caller states its answer
    // for missing content in one place.
    if (session == nullptr || musical_context != session->musical_context_host_ref()) return read(nullptr);
    return session->musical_context.read([&](const MusicalContextStorage* storage) {
        return read(has_content(storage, type) ? storage : nullptr);
    });
}

bool content_available(ara::ARAContentAccessControllerHostRef controller,
                       ara::ARAMusicalContextHostRef musical_context, ara::ARAContentType type) noexcept {
    return with_available_content(controller, musical_context, type,
                                  [](const MusicalContextStorage* storage) { return storage != nullptr; });
}

ara::ARABool isMusicalContextContentAvailable(ara::ARAContentAccessControllerHostRef controller,
                                              ara::ARAMusicalContextHostRef musical_context,
                                              ara::ARAContentType type) noexcept {
    return content_available(controller, musical_context, type) ? ara::kARATrue : ara::kARAFalse;
}

ara::ARAContentGrade getMusicalContextContentGrade(ara::ARAContentAccessControllerHostRef controller,
                                                   ara::ARAMusicalContextHostRef musical_context,
                                                   ara::ARAContentType type) noexcept {
    return content_available(controller, musical_context, type) ? ara::kARAContentGradeAdjusted
                                                                 : ara::kARAContentGradeInitial;
}

// Gives the plug-in a snapshot: the reader copies the entries, so a later update of the musical
// context does not alter the events being walked through. The time range is ignored and the reader
// covers the full content. Null means no such content or no memory.
ara::ARAContentReaderHostRef createMusicalContextContentReader(ara::ARAContentAccessControllerHostRef controller,
                                                               ara::ARAMusicalContextHostRef musical_context,
                                                               ara::ARAContentType type,
                                                               const ara::ARAContentTimeRange*) noexcept {
    return with_available_content(
        controller, musical_context, type, [&](const MusicalContextStorage* storage) -> ara::ARAContentReaderHostRef {
            if (storage == nullptr) return nullptr;
            try {
                auto reader = std::make_unique<MusicalContextReader>();
                reader->session = host_session(controller);
                reader->type = type;
                if (type == ara::kARAContentTypeTempoEntries) {
                    reader->tempo_entries = storage->tempo_entries;
                } else {
                    // has_content lets just two types through, so what is not tempo is bar
                    // signatures here.
                    reader->bar_signatures = storage->bar_signatures;
                }
                return reinterpret_cast<ara::ARAContentReaderHostRef>(reader.release());
            } catch (...) {
                return nullptr;
            }
        });
}

// No content is offered for audio sources. This answer, the initial grade and the null reader of
// the next two functions have to agree.
ara::ARABool isAudioSourceContentAvailable(ara::ARAContentAccessControllerHostRef, ara::ARAAudioSourceHostRef,
                                           ara::ARAContentType) noexcept {
    return ara::kARAFalse;
}

ara::ARAContentGrade getAudioSourceContentGrade(ara::ARAContentAccessControllerHostRef, ara::ARAAudioSourceHostRef,
                                                ara::ARAContentType) noexcept {
    return ara::kARAContentGradeInitial;
}

ara::ARAContentReaderHostRef createAudioSourceContentReader(ara::ARAContentAccessControllerHostRef,
                                                            ara::ARAAudioSourceHostRef, ara::ARAContentType,
                                                            const ara::ARAContentTimeRange*) noexcept {
    return nullptr;
}

// Refuses readers made for another session. Unlike with archive readers the ref is dereferenced,
// so it must come from createMusicalContextContentReader and not be destroyed yet.
const MusicalContextReader* own_reader(ara::ARAContentAccessControllerHostRef controller,
                                       ara::ARAContentReaderHostRef reader_ref) noexcept {
    const auto* reader = reinterpret_cast<const MusicalContextReader*>(reader_ref);
    if (reader == nullptr || reader->session != host_session(controller)) return nullptr;
    return reader;
}

ara::ARAInt32 getContentReaderEventCount(ara::ARAContentAccessControllerHostRef controller,
                                         ara::ARAContentReaderHostRef reader_ref) noexcept {
    const MusicalContextReader* reader = own_reader(controller, reader_ref);
    if (reader == nullptr) return 0;
    if (reader->type == ara::kARAContentTypeTempoEntries) {
        return static_cast<ara::ARAInt32>(reader->tempo_entries.size());
    }
    if (reader->type == ara::kARAContentTypeBarSignatures) {
        return static_cast<ara::ARAInt32>(reader->bar_signatures.size());
    }
    return 0;
}

// The pointer leads into the reader's own copy, which does not change after creation, so it stays
// valid until destroyContentReader. With two entries, indexes 0 and 1 work, while 2 or a negative
// one gives null.
const void* getContentReaderDataForEvent(ara::ARAContentAccessControllerHostRef controller,
                                         ara::ARAContentReaderHostRef reader_ref, ara::ARAInt32 index) noexcept {
    const MusicalContextReader* reader = own_reader(controller, reader_ref);
    if (reader == nullptr || index < 0) return nullptr;
    const auto at = static_cast<std::size_t>(index);
    if (reader->type == ara::kARAContentTypeTempoEntries) {
        return at < reader->tempo_entries.size() ? &reader->tempo_entries[at] : nullptr;
    }
    if (reader->type == ara::kARAContentTypeBarSignatures) {
        return at < reader->bar_signatures.size() ? &reader->bar_signatures[at] : nullptr;
    }
    return nullptr;
}

void destroyContentReader(ara::ARAContentAccessControllerHostRef, ara::ARAContentReaderHostRef reader) noexcept {
    delete reinterpret_cast<MusicalContextReader*>(reader);
}

// ------------------------------------------------------------------ playback

void forward_request(ara::ARAPlaybackControllerHostRef controller, std::int32_t kind, double first,
                     double second) noexcept {
    // Here the ref is a PlaybackRequestTarget, not a session. A target without context or callback
    // drops the request, and the plug-in is not told.
    const auto* target = reinterpret_cast<const PlaybackRequestTarget*>(controller);
    if (target != nullptr && target->context != nullptr && target->callback != nullptr) {
        target->callback(target->context, kind, first, second);
    }
}

void requestStartPlayback(ara::ARAPlaybackControllerHostRef controller) noexcept {
    forward_request(controller, DAW_PLUGIN_VST3_ARA_REQUEST_START_PLAYBACK, 0.0, 0.0);
}

void requestStopPlayback(ara::ARAPlaybackControllerHostRef controller) noexcept {
    forward_request(controller, DAW_PLUGIN_VST3_ARA_REQUEST_STOP_PLAYBACK, 0.0, 0.0);
}

void requestSetPlaybackPosition(ara::ARAPlaybackControllerHostRef controller, ara::ARATimePosition time) noexcept {
    forward_request(controller, DAW_PLUGIN_VST3_ARA_REQUEST_SET_PLAYBACK_POSITION, time, 0.0);
}

void requestSetCycleRange(ara::ARAPlaybackControllerHostRef controller, ara::ARATimePosition start,
                          ara::ARATimeDuration duration) noexcept {
    forward_request(controller, DAW_PLUGIN_VST3_ARA_REQUEST_SET_CYCLE_RANGE, start, duration);
}

// The callback takes doubles, so the switch travels as 1.0 for on and 0.0 for off.
void requestEnableCycle(ara::ARAPlaybackControllerHostRef controller, ara::ARABool enable) noexcept {
    forward_request(controller, DAW_PLUGIN_VST3_ARA_REQUEST_ENABLE_CYCLE, enable != ara::kARAFalse ? 1.0 : 0.0, 0.0);
}

} // namespace

// Entries are positional, so their order must be that of the ARA struct, and the size in front
// tells the plug-in how much of the table exists. The same holds for the next three tables.
const ara::ARAAudioAccessControllerInterface kAudioAccessInterface = {
    sizeof(ara::ARAAudioAccessControllerInterface),
    createAudioReaderForSource,
    readAudioSamples,
    destroyAudioReader,
};

// The repeated entry is intended: progress of storing and of restoring have a slot each.
const ara::ARAArchivingControllerInterface kArchivingInterface = {
    sizeof(ara::ARAArchivingControllerInterface),
    getArchiveSize,
    readBytesFromArchive,
    writeBytesToArchive,
    notifyArchivingProgress,
    notifyArchivingProgress,
    getDocumentArchiveID,
};

const ara::ARAContentAccessControllerInterface kContentAccessInterface = {
    sizeof(ara::ARAContentAccessControllerInterface),
    isMusicalContextContentAvailable,
    getMusicalContextContentGrade,
    createMusicalContextContentReader,
    isAudioSourceContentAvailable,
    getAudioSourceContentGrade,
    createAudioSourceContentReader,
    getContentReaderEventCount,
    getContentReaderDataForEvent,
    destroyContentReader,
};

const ara::ARAPlaybackControllerInterface kPlaybackInterface = {
    sizeof(ara::ARAPlaybackControllerInterface),
    requestStartPlayback,
    requestStopPlayback,
    requestSetPlaybackPosition,
    requestSetCycleRange,
    requestEnableCycle,
};

// Puts the bytes at `position`, which may overwrite earlier ones or leave a gap: a first write of
// 4 bytes at 10 makes the buffer 14 long with ten zeros in front. A refusal leaves the stored
// bytes alone and sets a flag that stays set, so the store fails even if the plug-in goes on.
bool BoundedArchiveWriter::write(std::uint64_t position, std::uint64_t length, const std::uint8_t* bytes) noexcept {
    if (length == 0) return true;
    std::uint64_t end = 0;
    if (bytes == nullptr || __builtin_add_overflow(position, length, &end)) {
        failed_ = true;
        return false;
    }
    // The bound is on the end position, not on the sum of bytes written: with a limit of 1000, 4
    // bytes at 996 fit and at 997 do not. A flag apart from failed_ lets the store tell code 5
    // from code 8.
    if (end > limit_) {
        limit_exceeded_ = true;
        return false;
    }
    if (end > bytes_.size()) {
        try {
            // Doubling keeps a run of small writes from copying the buffer each time: at capacity
            // 100, an end of 101 reserves 200.
            if (end > bytes_.capacity()) bytes_.reserve(std::max<std::uint64_t>(end, 2 * bytes_.capacity()));
            bytes_.resize(end);
        } catch (...) {
            failed_ = true;
            return false;
        }
    }
    std::memcpy(bytes_.data() + position, bytes, length);
    return true;
}

} // namespace daw::plugin_vst3::ara_shim
