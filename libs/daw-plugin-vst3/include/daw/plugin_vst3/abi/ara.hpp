/*
 * Fixes in memory the contract through which a host and an ARA plug-in call each other with plain
 * structs of function pointers. Control starts at a VST3 component's entry point, goes to the
 * factory, and from there to a document controller, which is created with the host's own tables
 * and then filled with musical contexts, sequences, sources, modifications and regions. Binding
 * the component to that controller yields an extension instance holding the renderer and view
 * tables. Objects cross the boundary as opaque references, and leading size fields tell how much
 * of a record the other side provides. Compile-time checks stop a build whose layout drifts.
 */
#pragma once
// The ARA 2 binary interface as the host speaks it on Linux x86-64, written
// from the public API documentation: the factory, the document controller and
// plug-in extension tables the plug-in offers, the host controller tables it
// is handed, their property records, and the two VST3 entry points on a
// companion's component. Records are packed to 4 bytes with an 8-byte
// structSize; the width of every basic type and the size and every member
// offset of every record and table are asserted below for the x86-64 Linux
// ABI (a boolean is a 32-bit integer: a one-byte one would read a plug-in's
// true with a zero low byte as false, and leave three bytes of a returned
// false undefined). Plain data only; nothing here allocates or throws.

#include "daw/plugin_vst3/abi/base.hpp"

#include <cstddef>
#include <cstdint>

namespace daw::plugin_vst3::abi::ara {

using ARASize = std::size_t;
using ARAInt32 = std::int32_t;
using ARAByte = std::uint8_t;
using ARABool = ARAInt32;
using ARAAPIGeneration = ARAInt32;
using ARAPersistentID = const char*;
using ARAUtf8String = const char*;
using ARASamplePosition = std::int64_t;
using ARASampleCount = std::int64_t;
using ARASampleRate = double;
using ARAChannelCount = ARAInt32;
using ARATimePosition = double;
using ARATimeDuration = double;
using ARAQuarterPosition = double;
using ARAContentType = ARAInt32;
using ARAContentGrade = ARAInt32;
using ARAContentUpdateFlags = ARAInt32;
using ARAPlaybackTransformationFlags = ARAInt32;
using ARAPlugInInstanceRoleFlags = ARAInt32;
using ARAChannelArrangementDataType = ARAInt32;
using ARAAssertCategory = ARAInt32;
using ARAAssertFunction = void (*)(ARAAssertCategory category, const void* problematic_argument,
                                   const char* diagnosis);

// The aliases above are plain typedefs, so ARABool, ARAInt32 and ARAContentType are one and the
// same type to the compiler and swapped arguments of these kinds go unnoticed. These checks pin
// the widths that the offsets further down are summed from, so a wrong basic type is reported here
// as well as in the records that use it.
static_assert(sizeof(ARASize) == 8 && sizeof(ARAInt32) == 4 && sizeof(ARAByte) == 1 && sizeof(ARABool) == 4);
static_assert(sizeof(ARASamplePosition) == 8 && sizeof(ARASampleRate) == 8 && sizeof(ARATimePosition) == 8);
// Data and function pointers are both 8 bytes, which is why the tables below can be reckoned as
// rows of equal 8-byte slots.
static_assert(sizeof(ARAUtf8String) == 8 && sizeof(ARAAssertFunction) == 8);

// A factory states the generations it supports as a lowest and a highest value, so one that
// reports 3 and 5 covers this 4, while one that reports 5 and 5 does not. The same number type
// fills desiredApiGeneration in the configuration record.
inline constexpr ARAAPIGeneration kARAAPIGeneration_2_0_Final = 4;
// A C++ bool converts to exactly 0 or 1 and so matches these two values. What comes back across
// the boundary is a full integer, so comparing it with kARAFalse also treats a nonzero value other
// than 1 as true.
inline constexpr ARABool kARAFalse = 0;
inline constexpr ARABool kARATrue = 1;

// Roles are single bits and are joined with a bitwise or: 1 | 2 | 4 = 7 names all three, and 5
// names the playback renderer and the editor view. A new role needs a free bit, not the next
// integer.
inline constexpr ARAPlugInInstanceRoleFlags kARAPlaybackRendererRole = 1;
inline constexpr ARAPlugInInstanceRoleFlags kARAEditorRendererRole = 2;
inline constexpr ARAPlugInInstanceRoleFlags kARAEditorViewRole = 4;

// The content type decides which record lies behind the untyped event pointer of a content reader:
// tempo entries go with ARAContentTempoEntry and bar signatures with ARAContentBarSignature. Both
// records are 16 bytes, so a mix-up would not show as a wrong size, just as wrong numbers.
inline constexpr ARAContentType kARAContentTypeTempoEntries = 20;
inline constexpr ARAContentType kARAContentTypeBarSignatures = 21;
// Grades are plain values and not bits, and the two named here are not consecutive, so they must
// not be combined with a bitwise or.
inline constexpr ARAContentGrade kARAContentGradeInitial = 0;
inline constexpr ARAContentGrade kARAContentGradeAdjusted = 2;

// What stays the same when a content update is announced: one bit per scope.
inline constexpr ARAContentUpdateFlags kARAContentUpdateSignalScopeRemainsUnchanged = 1;
// The bits say what did not change, so the sense is inverted: 0 announces that everything may have
// changed, and all five together (31) that nothing did. An edit that touches timing and harmony
// but leaves the signal, notes and tuning alone is 1 | 2 | 8 = 11.
inline constexpr ARAContentUpdateFlags kARAContentUpdateNoteScopeRemainsUnchanged = 2;
inline constexpr ARAContentUpdateFlags kARAContentUpdateTimingScopeRemainsUnchanged = 4;
inline constexpr ARAContentUpdateFlags kARAContentUpdateTuningScopeRemainsUnchanged = 8;
inline constexpr ARAContentUpdateFlags kARAContentUpdateHarmonicScopeRemainsUnchanged = 16;

// References are opaque pointers; each kind gets its own type.
#define DAW_ARA_REF(name)       \
    struct name##MarkupType;    \
    using name = name##MarkupType*
// This line declares struct ARADocumentControllerRefMarkupType and makes ARADocumentControllerRef
// a pointer to it. The struct is left incomplete, so the host can store, compare and pass the
// reference but not look inside, and handing one kind of reference to a function that expects
// another fails to compile.
DAW_ARA_REF(ARADocumentControllerRef);
DAW_ARA_REF(ARAMusicalContextRef);
DAW_ARA_REF(ARARegionSequenceRef);
DAW_ARA_REF(ARAAudioSourceRef);
DAW_ARA_REF(ARAAudioModificationRef);
DAW_ARA_REF(ARAPlaybackRegionRef);
DAW_ARA_REF(ARAPlugInExtensionRef);
DAW_ARA_REF(ARAPlaybackRendererRef);
DAW_ARA_REF(ARAEditorRendererRef);
DAW_ARA_REF(ARAEditorViewRef);
// From here on the references are the host's own: the host chooses the pointer values, and the
// plug-in hands them back as arguments when it calls the host tables. The kinds above go the other
// way, made by the plug-in and returned to the host. The HostRef types must not be swapped with
// their plug-in counterparts, and the distinct pointer types enforce that.
DAW_ARA_REF(ARAAudioAccessControllerHostRef);
DAW_ARA_REF(ARAArchivingControllerHostRef);
DAW_ARA_REF(ARAContentAccessControllerHostRef);
DAW_ARA_REF(ARAModelUpdateControllerHostRef);
DAW_ARA_REF(ARAPlaybackControllerHostRef);
DAW_ARA_REF(ARAAudioSourceHostRef);
DAW_ARA_REF(ARAAudioReaderHostRef);
DAW_ARA_REF(ARAArchiveReaderHostRef);
DAW_ARA_REF(ARAArchiveWriterHostRef);
DAW_ARA_REF(ARAMusicalContextHostRef);
DAW_ARA_REF(ARARegionSequenceHostRef);
DAW_ARA_REF(ARAAudioModificationHostRef);
DAW_ARA_REF(ARAPlaybackRegionHostRef);
DAW_ARA_REF(ARAContentReaderHostRef);
#undef DAW_ARA_REF

// Records passed only as null here.
struct ARAColor;
struct ARARestoreObjectsFilter;
struct ARAStoreObjectsFilter;
// Being incomplete, these types can be pointed to but not created or measured. The two interface
// types still serve as pointee types of fields further down, where the 8-byte pointer has to stay
// in place even when it holds null, because the fields behind it depend on its width.
struct ARAModelUpdateControllerInterface;
struct ARAPlugInExtensionInterface;

// A slot of a table the host never calls; only its width matters.
using ARAUnusedFunction = void (*)();

#pragma pack(push, 4)

struct ARAContentTimeRange {
    ARATimePosition start;
    ARATimeDuration duration;
};
static_assert(sizeof(ARAContentTimeRange) == 16);
static_assert(offsetof(ARAContentTimeRange, duration) == 8);

// One entry ties a time in seconds to a position in quarter notes and carries no tempo itself; the
// tempo follows from two neighbouring entries. With (0.0 s, 0 quarters) and (0.5 s, 1 quarter),
// one quarter lasts half a second, which is 120 quarters per minute. A single entry therefore does
// not define a tempo.
struct ARAContentTempoEntry {
    ARATimePosition timePosition;
    ARAQuarterPosition quarterPosition;
};
static_assert(sizeof(ARAContentTempoEntry) == 16);
static_assert(offsetof(ARAContentTempoEntry, quarterPosition) == 8);

// The position is counted in quarter notes, not in seconds or bars. A bar lasts numerator * 4 /
// denominator quarters, so both 3/4 and 6/8 give 3 quarters, and a 3/4 signature at position 8 has
// its next bar line at 11.
struct ARAContentBarSignature {
    ARAInt32 numerator;
    ARAInt32 denominator;
    ARAQuarterPosition position;
};
static_assert(sizeof(ARAContentBarSignature) == 16);
static_assert(offsetof(ARAContentBarSignature, denominator) == 4);
static_assert(offsetof(ARAContentBarSignature, position) == 8);

// The effect of the 4-byte packing shows here: the pointer follows the 4-byte generation directly,
// at 12, and the record ends at 20. Natural alignment would move the pointer to 16 and the end to
// 24, and the plug-in would read half padding and half pointer.
struct ARAInterfaceConfiguration {
    ARASize structSize;
    ARAAPIGeneration desiredApiGeneration;
    // Holds the address of a variable that in turn holds the function, so a caller goes through
    // two loads. That variable has to stay alive as long as the plug-in may report through it; a
    // local one in the initializing function would leave a dangling address.
    ARAAssertFunction* assertFunctionAddress;
};
static_assert(sizeof(ARAInterfaceConfiguration) == 20);
static_assert(offsetof(ARAInterfaceConfiguration, structSize) == 0);
static_assert(offsetof(ARAInterfaceConfiguration, desiredApiGeneration) == 8);
static_assert(offsetof(ARAInterfaceConfiguration, assertFunctionAddress) == 12);

// Serves both when a document controller is created and when the document is renamed later. As in
// the other records, structSize is meant to hold the record's size in bytes, here 16, and must be
// filled in by whoever builds the record.
struct ARADocumentProperties {
    ARASize structSize;
    ARAUtf8String name;
};
static_assert(sizeof(ARADocumentProperties) == 16);
static_assert(offsetof(ARADocumentProperties, name) == 8);

// The 4-byte orderIndex puts the color pointer at 20, which is not a multiple of 8. Access through
// the record copes with that, but a pointer or reference to such a field must not be passed on as
// if it were 8-byte aligned. The same goes for the later fields of other packed records.
struct ARAMusicalContextProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    const ARAColor* color;
};
static_assert(sizeof(ARAMusicalContextProperties) == 28);
static_assert(offsetof(ARAMusicalContextProperties, name) == 8);
static_assert(offsetof(ARAMusicalContextProperties, orderIndex) == 16);
static_assert(offsetof(ARAMusicalContextProperties, color) == 20);

// The musical context reference is the value returned by createMusicalContext, so the context has
// to exist before a sequence can be described. It follows the 4-byte order index and so starts at
// 20, and the color pointer moves on to 28.
struct ARARegionSequenceProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAInt32 orderIndex;
    ARAMusicalContextRef musicalContextRef;
    const ARAColor* color;
};
static_assert(sizeof(ARARegionSequenceProperties) == 36);
static_assert(offsetof(ARARegionSequenceProperties, name) == 8);
static_assert(offsetof(ARARegionSequenceProperties, orderIndex) == 16);
static_assert(offsetof(ARARegionSequenceProperties, musicalContextRef) == 20);
static_assert(offsetof(ARARegionSequenceProperties, color) == 28);

// Length and rate together give the duration: 441000 samples at 44100 Hz are 10 seconds. The
// sample count is per channel and does not grow with channelCount, so the same 10 seconds in
// stereo still has 441000 here.
struct ARAAudioSourceProperties {
    ARASize structSize;
    ARAUtf8String name;
    // A C string and not a reference: unlike the pointers, it can keep its meaning from one
    // session to the next. Objects in a stored archive are matched by such IDs, so an object needs
    // the same ID when it is restored as when it was stored, whereas the name is free to change.
    ARAPersistentID persistentID;
    ARASampleCount sampleCount;
    ARASampleRate sampleRate;
    ARAChannelCount channelCount;
    ARABool merits64BitSamples;
    // Tells how the untyped pointer in the next field is to be read, so the two must be set
    // together. The three 4-byte fields before the pointer put it at 52 and the end of the record
    // at 60, where natural alignment would give 56 and 64.
    ARAChannelArrangementDataType channelArrangementDataType;
    const void* channelArrangement;
};
static_assert(sizeof(ARAAudioSourceProperties) == 60);
static_assert(offsetof(ARAAudioSourceProperties, name) == 8);
static_assert(offsetof(ARAAudioSourceProperties, persistentID) == 16);
static_assert(offsetof(ARAAudioSourceProperties, sampleCount) == 24);
static_assert(offsetof(ARAAudioSourceProperties, sampleRate) == 32);
static_assert(offsetof(ARAAudioSourceProperties, channelCount) == 40);
static_assert(offsetof(ARAAudioSourceProperties, merits64BitSamples) == 44);
static_assert(offsetof(ARAAudioSourceProperties, channelArrangementDataType) == 48);
static_assert(offsetof(ARAAudioSourceProperties, channelArrangement) == 52);

struct ARAAudioModificationProperties {
    ARASize structSize;
    ARAUtf8String name;
    ARAPersistentID persistentID;
};
static_assert(sizeof(ARAAudioModificationProperties) == 24);
static_assert(offsetof(ARAAudioModificationProperties, name) == 8);
static_assert(offsetof(ARAAudioModificationProperties, persistentID) == 16);

// A region maps a stretch of modification time onto a stretch of playback time. Start 2.0 and
// duration 4.0 in the modification, with start 10.0 and duration 4.0 in playback, makes the moment
// 3.0 sound at 11.0. Different durations, say 4.0 against 5.0, describe a time stretch, which the
// transformation flags have to allow. The single 4-byte flags field shifts all fields behind it to
// offsets that are 4 above a multiple of 8.
struct ARAPlaybackRegionProperties {
    ARASize structSize;
    ARAPlaybackTransformationFlags transformationFlags;
    ARATimePosition startInModificationTime;
    ARATimeDuration durationInModificationTime;
    ARATimePosition startInPlaybackTime;
    ARATimeDuration durationInPlaybackTime;
    ARAMusicalContextRef musicalContextRef;
    // Comes from createRegionSequence, whose slot lies past the first 41 of the controller table.
    // That makes the region depend on a function that a shorter table does not have, although
    // createPlaybackRegion itself sits much earlier.
    ARARegionSequenceRef regionSequenceRef;
    ARAUtf8String name;
    const ARAColor* color;
};
static_assert(sizeof(ARAPlaybackRegionProperties) == 76);
static_assert(offsetof(ARAPlaybackRegionProperties, transformationFlags) == 8);
static_assert(offsetof(ARAPlaybackRegionProperties, startInModificationTime) == 12);
static_assert(offsetof(ARAPlaybackRegionProperties, durationInModificationTime) == 20);
static_assert(offsetof(ARAPlaybackRegionProperties, startInPlaybackTime) == 28);
static_assert(offsetof(ARAPlaybackRegionProperties, durationInPlaybackTime) == 36);
static_assert(offsetof(ARAPlaybackRegionProperties, musicalContextRef) == 44);
static_assert(offsetof(ARAPlaybackRegionProperties, regionSequenceRef) == 52);
static_assert(offsetof(ARAPlaybackRegionProperties, name) == 60);
static_assert(offsetof(ARAPlaybackRegionProperties, color) == 68);

// Each list is a count followed by a pointer to an array of plug-in references, and the count is
// in elements, not bytes. All fields are 8 bytes wide, so packing changes nothing here. The time
// range is a pointer and can thus be left out with null.
struct ARAViewSelection {
    ARASize structSize;
    ARASize playbackRegionRefsCount;
    const ARAPlaybackRegionRef* playbackRegionRefs;
    ARASize regionSequenceRefsCount;
    const ARARegionSequenceRef* regionSequenceRefs;
    const ARAContentTimeRange* timeRange;
};
static_assert(sizeof(ARAViewSelection) == 48);
static_assert(offsetof(ARAViewSelection, playbackRegionRefsCount) == 8);
static_assert(offsetof(ARAViewSelection, playbackRegionRefs) == 16);
static_assert(offsetof(ARAViewSelection, regionSequenceRefs) == 32);
static_assert(offsetof(ARAViewSelection, regionSequenceRefsCount) == 24);
static_assert(offsetof(ARAViewSelection, timeRange) == 40);

// ----------------------------------------------------- host controller tables

struct ARAAudioAccessControllerInterface {
    // The functions in this and the following host tables take the controller reference as their
    // first argument. It is the value the host stores beside the table pointer in
    // ARADocumentControllerHostInstance, and it is how a plain C function finds the host object it
    // works for.
    ARASize structSize;
    // The source argument is the host reference that was given to createAudioSource, so the host
    // can find its own object without a search. The 64-bit choice is made once per reader and
    // settles the sample type of the later untyped buffers: double if true, float if false.
    ARAAudioReaderHostRef (*createAudioReaderForSource)(ARAAudioAccessControllerHostRef controller,
                                                        ARAAudioSourceHostRef source, ARABool use64BitSamples);
    // One buffer pointer per channel, each with room for samplesPerChannel samples: 512 samples
    // take 2048 bytes per channel for a 32-bit reader and 4096 for a 64-bit one. Neither the
    // channel count nor the sample width is passed, so the host has to know both from the reader.
    // The return value is the one way to report a failed read.
    ARABool (*readAudioSamples)(ARAAudioAccessControllerHostRef controller, ARAAudioReaderHostRef reader,
                                ARASamplePosition samplePosition, ARASampleCount samplesPerChannel,
                                void* const buffers[]);
    void (*destroyAudioReader)(ARAAudioAccessControllerHostRef controller, ARAAudioReaderHostRef reader);
};
static_assert(sizeof(ARAAudioAccessControllerInterface) == 32);
static_assert(offsetof(ARAAudioAccessControllerInterface, createAudioReaderForSource) == 8);
static_assert(offsetof(ARAAudioAccessControllerInterface, readAudioSamples) == 16);
static_assert(offsetof(ARAAudioAccessControllerInterface, destroyAudioReader) == 24);

struct ARAArchivingControllerInterface {
    ARASize structSize;
    // Gives the plug-in the total to divide its reads by. The plug-in asks through the same reader
    // reference that the host passed to restoreObjectsFromArchive.
    ARASize (*getArchiveSize)(ARAArchivingControllerHostRef controller, ARAArchiveReaderHostRef reader);
    // Reads are addressed by position and may come in any order, so the reader needs no cursor.
    // Both numbers are unsigned 64-bit, so position + length can wrap; a range test that avoids
    // this checks position <= size first and then length <= size - position. With size 100 and
    // position 90, a length of 10 fits and 11 does not.
    ARABool (*readBytesFromArchive)(ARAArchivingControllerHostRef controller, ARAArchiveReaderHostRef reader,
                                    ARASize position, ARASize length, ARAByte buffer[]);
    // Writes carry their own position too, so a writer cannot assume that each block is appended
    // to the one before. The buffer belongs to the caller, and bytes that are to outlast the call
    // have to be copied.
    ARABool (*writeBytesToArchive)(ARAArchivingControllerHostRef controller, ARAArchiveWriterHostRef writer,
                                   ARASize position, ARASize length, const ARAByte buffer[]);
    void (*notifyDocumentArchivingProgress)(ARAArchivingControllerHostRef controller, float value);
    void (*notifyDocumentUnarchivingProgress)(ARAArchivingControllerHostRef controller, float value);
    // Returns a bare character pointer with no matching release call, so the string has to live in
    // storage that outlasts the function, not in a local buffer. It names the archive's format, to
    // be compared with the IDs a factory lists.
    ARAPersistentID (*getDocumentArchiveID)(ARAArchivingControllerHostRef controller, ARAArchiveReaderHostRef reader);
};
static_assert(sizeof(ARAArchivingControllerInterface) == 56);
static_assert(offsetof(ARAArchivingControllerInterface, getArchiveSize) == 8);
static_assert(offsetof(ARAArchivingControllerInterface, readBytesFromArchive) == 16);
static_assert(offsetof(ARAArchivingControllerInterface, writeBytesToArchive) == 24);
static_assert(offsetof(ARAArchivingControllerInterface, notifyDocumentArchivingProgress) == 32);
static_assert(offsetof(ARAArchivingControllerInterface, notifyDocumentUnarchivingProgress) == 40);
static_assert(offsetof(ARAArchivingControllerInterface, getDocumentArchiveID) == 48);

// Two parallel families, for musical contexts and for audio sources, end in the same kind of
// reader. A plug-in asks for availability and grade, creates a reader, fetches the event count,
// reads events 0 to count - 1 and destroys the reader. The last three functions get neither object
// nor content type, so the host has to keep that in the reader.
struct ARAContentAccessControllerInterface {
    ARASize structSize;
    ARABool (*isMusicalContextContentAvailable)(ARAContentAccessControllerHostRef controller,
                                                ARAMusicalContextHostRef musicalContext, ARAContentType type);
    ARAContentGrade (*getMusicalContextContentGrade)(ARAContentAccessControllerHostRef controller,
                                                     ARAMusicalContextHostRef musicalContext, ARAContentType type);
    // The range is passed by pointer because, by ARA convention, null asks for the whole content.
    // It has to be tested before it is read.
    ARAContentReaderHostRef (*createMusicalContextContentReader)(ARAContentAccessControllerHostRef controller,
                                                                 ARAMusicalContextHostRef musicalContext,
                                                                 ARAContentType type, const ARAContentTimeRange* range);
    ARABool (*isAudioSourceContentAvailable)(ARAContentAccessControllerHostRef controller,
                                             ARAAudioSourceHostRef source, ARAContentType type);
    ARAContentGrade (*getAudioSourceContentGrade)(ARAContentAccessControllerHostRef controller,
                                                  ARAAudioSourceHostRef source, ARAContentType type);
    ARAContentReaderHostRef (*createAudioSourceContentReader)(ARAContentAccessControllerHostRef controller,
                                                              ARAAudioSourceHostRef source, ARAContentType type,
                                                              const ARAContentTimeRange* range);
    ARAInt32 (*getContentReaderEventCount)(ARAContentAccessControllerHostRef controller,
                                           ARAContentReaderHostRef reader);
    // The result points to one record of the reader's content type, for example an
    // ARAContentTempoEntry. The plug-in reads it after the call returns, so the storage must
    // belong to the reader or something longer-lived. With a count of 3, valid indices are 0, 1
    // and 2; the index is signed, so a bounds check has to cover negative values as well.
    const void* (*getContentReaderDataForEvent)(ARAContentAccessControllerHostRef controller,
                                                ARAContentReaderHostRef reader, ARAInt32 eventIndex);
    void (*destroyContentReader)(ARAContentAccessControllerHostRef controller, ARAContentReaderHostRef reader);
};
static_assert(sizeof(ARAContentAccessControllerInterface) == 80);
static_assert(offsetof(ARAContentAccessControllerInterface, isMusicalContextContentAvailable) == 8);
static_assert(offsetof(ARAContentAccessControllerInterface, getMusicalContextContentGrade) == 16);
static_assert(offsetof(ARAContentAccessControllerInterface, createMusicalContextContentReader) == 24);
static_assert(offsetof(ARAContentAccessControllerInterface, isAudioSourceContentAvailable) == 32);
static_assert(offsetof(ARAContentAccessControllerInterface, getAudioSourceContentGrade) == 40);
static_assert(offsetof(ARAContentAccessControllerInterface, createAudioSourceContentReader) == 48);
static_assert(offsetof(ARAContentAccessControllerInterface, getContentReaderEventCount) == 56);
static_assert(offsetof(ARAContentAccessControllerInterface, getContentReaderDataForEvent) == 64);
static_assert(offsetof(ARAContentAccessControllerInterface, destroyContentReader) == 72);

// These are requests: they return nothing, so a plug-in is not told whether the transport followed
// them. Positions are in seconds, and the cycle is given as start and duration, so start 8.0 with
// duration 4.0 ends at 12.0.
struct ARAPlaybackControllerInterface {
    ARASize structSize;
    void (*requestStartPlayback)(ARAPlaybackControllerHostRef controller);
    void (*requestStopPlayback)(ARAPlaybackControllerHostRef controller);
    void (*requestSetPlaybackPosition)(ARAPlaybackControllerHostRef controller, ARATimePosition timePosition);
    void (*requestSetCycleRange)(ARAPlaybackControllerHostRef controller, ARATimePosition startTime,
                                 ARATimeDuration duration);
    void (*requestEnableCycle)(ARAPlaybackControllerHostRef controller, ARABool enable);
};
static_assert(sizeof(ARAPlaybackControllerInterface) == 48);
static_assert(offsetof(ARAPlaybackControllerInterface, requestStartPlayback) == 8);
static_assert(offsetof(ARAPlaybackControllerInterface, requestStopPlayback) == 16);
static_assert(offsetof(ARAPlaybackControllerInterface, requestSetPlaybackPosition) == 24);
static_assert(offsetof(ARAPlaybackControllerInterface, requestSetCycleRange) == 32);
static_assert(offsetof(ARAPlaybackControllerInterface, requestEnableCycle) == 40);

// Five pairs of a host reference and the table that goes with it, so the size is 8 + 5 * 16 = 88.
// The record holds pointers to the tables and not the tables themselves, so these must stay alive
// while the controller made from the record can still call them.
struct ARADocumentControllerHostInstance {
    ARASize structSize;
    ARAAudioAccessControllerHostRef audioAccessControllerHostRef;
    const ARAAudioAccessControllerInterface* audioAccessControllerInterface;
    ARAArchivingControllerHostRef archivingControllerHostRef;
    const ARAArchivingControllerInterface* archivingControllerInterface;
    ARAContentAccessControllerHostRef contentAccessControllerHostRef;
    const ARAContentAccessControllerInterface* contentAccessControllerInterface;
    ARAModelUpdateControllerHostRef modelUpdateControllerHostRef;
    const ARAModelUpdateControllerInterface* modelUpdateControllerInterface;
    ARAPlaybackControllerHostRef playbackControllerHostRef;
    const ARAPlaybackControllerInterface* playbackControllerInterface;
};
static_assert(sizeof(ARADocumentControllerHostInstance) == 88);
static_assert(offsetof(ARADocumentControllerHostInstance, audioAccessControllerHostRef) == 8);
static_assert(offsetof(ARADocumentControllerHostInstance, audioAccessControllerInterface) == 16);
static_assert(offsetof(ARADocumentControllerHostInstance, archivingControllerHostRef) == 24);
static_assert(offsetof(ARADocumentControllerHostInstance, archivingControllerInterface) == 32);
static_assert(offsetof(ARADocumentControllerHostInstance, contentAccessControllerHostRef) == 40);
static_assert(offsetof(ARADocumentControllerHostInstance, contentAccessControllerInterface) == 48);
static_assert(offsetof(ARADocumentControllerHostInstance, modelUpdateControllerHostRef) == 56);
static_assert(offsetof(ARADocumentControllerHostInstance, modelUpdateControllerInterface) == 64);
static_assert(offsetof(ARADocumentControllerHostInstance, playbackControllerHostRef) == 72);
static_assert(offsetof(ARADocumentControllerHostInstance, playbackControllerInterface) == 80);

// ---------------------------------------------------- document controller

// The document controller's table, as far as the host needs it. The host
// tests structSize before it calls a slot: 336 bytes (the 41 slots up to
// destroyContentReader) to accept a controller, 360 (44 slots, through the
// region sequence functions) to build a graph and announce musical contexts,
// 376 (46) to restore and 384 (47) to store. Those sizes fix the partial
// persistency functions at slots 46 and 47, so one slot the host never calls
// (getPlaybackRegionHeadAndTailTime) lies between them and the region
// sequence functions.
struct ARADocumentControllerInterface {
    ARASize structSize;
    void (*destroyDocumentController)(ARADocumentControllerRef controller);
    // The unused slots keep the functions behind them at their offsets, so none may be removed or
    // moved. To start calling one, its real signature has to replace the placeholder type first; a
    // call through void (*)() would pass no arguments.
    ARAUnusedFunction getFactory;
    // Opens an edit cycle that endEditing closes; in ARA, changes to the document's object graph
    // belong between the two calls, and each begin needs its end, on failure paths too.
    void (*beginEditing)(ARADocumentControllerRef controller);
    void (*endEditing)(ARADocumentControllerRef controller);
    ARAUnusedFunction notifyModelUpdates;
    ARAUnusedFunction beginRestoringDocumentFromArchive;
    ARAUnusedFunction endRestoringDocumentFromArchive;
    ARAUnusedFunction storeDocumentToArchive;
    void (*updateDocumentProperties)(ARADocumentControllerRef controller, const ARADocumentProperties* properties);
    // Two references change hands: the host gives its own as host_ref, which comes back in the
    // content access calls, and keeps the returned one for later calls on this controller. Mixing
    // them up is caught by their types.
    ARAMusicalContextRef (*createMusicalContext)(ARADocumentControllerRef controller, ARAMusicalContextHostRef host_ref,
                                                 const ARAMusicalContextProperties* properties);
    ARAUnusedFunction updateMusicalContextProperties;
    void (*updateMusicalContextContent)(ARADocumentControllerRef controller, ARAMusicalContextRef musical_context,
                                        const ARAContentTimeRange* range, ARAContentUpdateFlags flags);
    void (*destroyMusicalContext)(ARADocumentControllerRef controller, ARAMusicalContextRef musical_context);
    ARAAudioSourceRef (*createAudioSource)(ARADocumentControllerRef controller, ARAAudioSourceHostRef host_ref,
                                           const ARAAudioSourceProperties* properties);
    ARAUnusedFunction updateAudioSourceProperties;
    ARAUnusedFunction updateAudioSourceContent;
    // Switches the plug-in's access to a source's samples on or off separately from creating the
    // source. Readers depend on it, so the host enables access once it can serve reads and
    // disables it before the samples go away.
    void (*enableAudioSourceSamplesAccess)(ARADocumentControllerRef controller, ARAAudioSourceRef source,
                                           ARABool enable);
    ARAUnusedFunction deactivateAudioSourceForUndoHistory;
    void (*destroyAudioSource)(ARADocumentControllerRef controller, ARAAudioSourceRef source);
    // Objects form a chain: a modification needs a source, and a region needs a modification.
    // Creation therefore runs source, modification, region, and teardown runs the other way, so
    // that nothing is destroyed while something built on it still exists.
    ARAAudioModificationRef (*createAudioModification)(ARADocumentControllerRef controller, ARAAudioSourceRef source,
                                                       ARAAudioModificationHostRef host_ref,
                                                       const ARAAudioModificationProperties* properties);
    ARAUnusedFunction cloneAudioModification;
    ARAUnusedFunction updateAudioModificationProperties;
    ARAUnusedFunction deactivateAudioModificationForUndoHistory;
    void (*destroyAudioModification)(ARADocumentControllerRef controller, ARAAudioModificationRef modification);
    ARAPlaybackRegionRef (*createPlaybackRegion)(ARADocumentControllerRef controller,
                                                 ARAAudioModificationRef modification,
                                                 ARAPlaybackRegionHostRef host_ref,
                                                 const ARAPlaybackRegionProperties* properties);
    ARAUnusedFunction updatePlaybackRegionProperties;
    void (*destroyPlaybackRegion)(ARADocumentControllerRef controller, ARAPlaybackRegionRef region);
    ARAUnusedFunction isAudioSourceContentAvailable;
    ARAUnusedFunction isAudioSourceContentAnalysisIncomplete;
    ARAUnusedFunction requestAudioSourceContentAnalysis;
    ARAUnusedFunction getAudioSourceContentGrade;
    ARAUnusedFunction createAudioSourceContentReader;
    ARAUnusedFunction isAudioModificationContentAvailable;
    ARAUnusedFunction getAudioModificationContentGrade;
    ARAUnusedFunction createAudioModificationContentReader;
    ARAUnusedFunction isPlaybackRegionContentAvailable;
    ARAUnusedFunction getPlaybackRegionContentGrade;
    ARAUnusedFunction createPlaybackRegionContentReader;
    ARAUnusedFunction getContentReaderEventCount;
    ARAUnusedFunction getContentReaderDataForEvent;
    ARAUnusedFunction destroyContentReader;
    ARARegionSequenceRef (*createRegionSequence)(ARADocumentControllerRef controller, ARARegionSequenceHostRef host_ref,
                                                 const ARARegionSequenceProperties* properties);
    ARAUnusedFunction updateRegionSequenceProperties;
    void (*destroyRegionSequence)(ARADocumentControllerRef controller, ARARegionSequenceRef sequence);
    ARAUnusedFunction getPlaybackRegionHeadAndTailTime;
    // During this call the plug-in calls back into the archiving table with the given reader, so
    // the reader has to be ready before the call and live until it returns. storeObjectsToArchive
    // works the same way with a writer.
    ARABool (*restoreObjectsFromArchive)(ARADocumentControllerRef controller, ARAArchiveReaderHostRef reader,
                                         const ARARestoreObjectsFilter* filter);
    ARABool (*storeObjectsToArchive)(ARADocumentControllerRef controller, ARAArchiveWriterHostRef writer,
                                     const ARAStoreObjectsFilter* filter);
};

// The sizes a controller's table must reach before the host uses it.
inline constexpr ARASize kDocumentControllerInterfaceOpenSize = 336;
// A table that ends with slot n has 8 * (n + 1) bytes, as structSize takes slot 0. Through slot 44
// that is 8 * 45 = 360, through slot 46 it is 376, and through slot 47 it is 384. A table
// reporting 368 can thus build a graph but not restore.
inline constexpr ARASize kDocumentControllerInterfaceGraphSize = 360;
inline constexpr ARASize kDocumentControllerInterfaceRestoreSize = 376;
inline constexpr ARASize kDocumentControllerInterfaceStoreSize = 384;

// A slot lies inside a size when its last byte does.
#define DAW_ARA_SLOT_INSIDE(record, slot, size) (offsetof(record, slot) + sizeof(record::slot) <= (size))
// Adding a slot at the end of the table makes this fail, so the struct cannot grow without a
// decision about the size constants.
static_assert(sizeof(ARADocumentControllerInterface) == kDocumentControllerInterfaceStoreSize);
// Slot n (structSize being slot 0) lies at 8 n.
#define DAW_ARA_SLOT_AT(record, slot, n) static_assert(offsetof(record, slot) == 8 * (n), #slot)
// Each use expands to one check with the slot name as its message: updateMusicalContextContent as
// slot 12 must lie at 96. Inserting or dropping a slot breaks the checks for all slots behind it,
// and the first message names where the shift begins.
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyDocumentController, 1);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getFactory, 2);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, beginEditing, 3);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, endEditing, 4);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, notifyModelUpdates, 5);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, beginRestoringDocumentFromArchive, 6);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, endRestoringDocumentFromArchive, 7);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, storeDocumentToArchive, 8);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateDocumentProperties, 9);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createMusicalContext, 10);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateMusicalContextProperties, 11);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateMusicalContextContent, 12);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyMusicalContext, 13);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createAudioSource, 14);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateAudioSourceProperties, 15);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateAudioSourceContent, 16);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, enableAudioSourceSamplesAccess, 17);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, deactivateAudioSourceForUndoHistory, 18);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyAudioSource, 19);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createAudioModification, 20);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, cloneAudioModification, 21);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateAudioModificationProperties, 22);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, deactivateAudioModificationForUndoHistory, 23);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyAudioModification, 24);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createPlaybackRegion, 25);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updatePlaybackRegionProperties, 26);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyPlaybackRegion, 27);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, isAudioSourceContentAvailable, 28);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, isAudioSourceContentAnalysisIncomplete, 29);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, requestAudioSourceContentAnalysis, 30);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getAudioSourceContentGrade, 31);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createAudioSourceContentReader, 32);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, isAudioModificationContentAvailable, 33);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getAudioModificationContentGrade, 34);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createAudioModificationContentReader, 35);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, isPlaybackRegionContentAvailable, 36);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getPlaybackRegionContentGrade, 37);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createPlaybackRegionContentReader, 38);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getContentReaderEventCount, 39);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getContentReaderDataForEvent, 40);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyContentReader, 41);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, createRegionSequence, 42);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, updateRegionSequenceProperties, 43);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, destroyRegionSequence, 44);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, getPlaybackRegionHeadAndTailTime, 45);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, restoreObjectsFromArchive, 46);
DAW_ARA_SLOT_AT(ARADocumentControllerInterface, storeObjectsToArchive, 47);
// Ties the tested size to the last slot it has to cover: destroyContentReader starts at 41 * 8 =
// 328 and ends at 336. The three checks after it do the same for slots 44, 46 and 47.
static_assert(offsetof(ARADocumentControllerInterface, destroyContentReader) + 8 ==
              kDocumentControllerInterfaceOpenSize);
static_assert(offsetof(ARADocumentControllerInterface, destroyRegionSequence) + 8 ==
              kDocumentControllerInterfaceGraphSize);
static_assert(offsetof(ARADocumentControllerInterface, restoreObjectsFromArchive) + 8 ==
              kDocumentControllerInterfaceRestoreSize);
static_assert(offsetof(ARADocumentControllerInterface, storeObjectsToArchive) + 8 ==
              kDocumentControllerInterfaceStoreSize);
// The destroy function lies within the smallest accepted size, so a controller that turns out too
// short for building a graph can still be released.
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyDocumentController,
                                  kDocumentControllerInterfaceOpenSize));
// Every function that building a graph or announcing a musical context calls.
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, beginEditing, kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, endEditing, kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, updateDocumentProperties,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, createMusicalContext,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, updateMusicalContextContent,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyMusicalContext,
                                  kDocumentControllerInterfaceGraphSize));
// The two region sequence functions are what pushes the graph size past 336: they end at 344 and
// 360. The other functions checked against the graph size lie within the first 336 bytes.
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, createRegionSequence,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyRegionSequence,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, createAudioSource,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, enableAudioSourceSamplesAccess,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyAudioSource,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, createAudioModification,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyAudioModification,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, createPlaybackRegion,
                                  kDocumentControllerInterfaceGraphSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, destroyPlaybackRegion,
                                  kDocumentControllerInterfaceGraphSize));
// This slot ends at exactly 376, which the macro's <= accepts; a table one byte shorter would cut
// into the pointer.
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, restoreObjectsFromArchive,
                                  kDocumentControllerInterfaceRestoreSize));
static_assert(DAW_ARA_SLOT_INSIDE(ARADocumentControllerInterface, storeObjectsToArchive,
                                  kDocumentControllerInterfaceStoreSize));

// Pairs the reference with the table to call it through; the reference is the first argument of
// the table's typed functions. This record has its own structSize of 24, and the sizes of 336 and
// up apply to the structSize inside documentControllerInterface, not to this one.
struct ARADocumentControllerInstance {
    ARASize structSize;
    ARADocumentControllerRef documentControllerRef;
    const ARADocumentControllerInterface* documentControllerInterface;
};
static_assert(sizeof(ARADocumentControllerInstance) == 24);
static_assert(offsetof(ARADocumentControllerInstance, documentControllerRef) == 8);
static_assert(offsetof(ARADocumentControllerInstance, documentControllerInterface) == 16);

// -------------------------------------------------------------- factory

struct ARAFactory {
    ARASize structSize;
    // Two 4-byte numbers side by side fill one 8-byte slot, so the pointers after them fall on
    // multiples of 8 again.
    ARAAPIGeneration lowestSupportedApiGeneration;
    ARAAPIGeneration highestSupportedApiGeneration;
    ARAPersistentID factoryID;
    // Comes before any document controller is created, and uninitializeARA comes after the last
    // one is destroyed. The configuration carries the chosen generation, which should lie within
    // the range given by the two fields above.
    void (*initializeARAWithConfiguration)(const ARAInterfaceConfiguration* config);
    void (*uninitializeARA)();
    ARAUtf8String plugInName;
    ARAUtf8String manufacturerName;
    ARAUtf8String informationURL;
    ARAUtf8String version;
    const ARADocumentControllerInstance* (*createDocumentControllerWithDocument)(
        const ARADocumentControllerHostInstance* host_instance, const ARADocumentProperties* properties);
    // The ID written with new archives. The count and array after it list further IDs the plug-in
    // can also read, so an archive is acceptable if its ID equals this one or an entry in the
    // list. These are C strings and have to be compared by content, not by pointer.
    ARAPersistentID documentArchiveID;
    ARASize compatibleDocumentArchiveIDsCount;
    const ARAPersistentID* compatibleDocumentArchiveIDs;
    ARASize analyzeableContentTypesCount;
    const ARAContentType* analyzeableContentTypes;
    // A lone 4-byte field at 120 ends the record at 124. Without packing the compiler would pad it
    // to 128, and a factory reporting 124 would look too small. A region's transformationFlags
    // should stay within the bits set here.
    ARAPlaybackTransformationFlags supportedPlaybackTransformationFlags;
};
// The size a factory must reach before the host reads it.
inline constexpr ARASize kFactoryMinimumSize = 124;
static_assert(sizeof(ARAFactory) == kFactoryMinimumSize);
static_assert(offsetof(ARAFactory, lowestSupportedApiGeneration) == 8);
static_assert(offsetof(ARAFactory, highestSupportedApiGeneration) == 12);
static_assert(offsetof(ARAFactory, factoryID) == 16);
static_assert(offsetof(ARAFactory, initializeARAWithConfiguration) == 24);
static_assert(offsetof(ARAFactory, uninitializeARA) == 32);
static_assert(offsetof(ARAFactory, plugInName) == 40);
static_assert(offsetof(ARAFactory, manufacturerName) == 48);
static_assert(offsetof(ARAFactory, informationURL) == 56);
static_assert(offsetof(ARAFactory, version) == 64);
static_assert(offsetof(ARAFactory, createDocumentControllerWithDocument) == 72);
static_assert(offsetof(ARAFactory, documentArchiveID) == 80);
static_assert(offsetof(ARAFactory, compatibleDocumentArchiveIDsCount) == 88);
static_assert(offsetof(ARAFactory, compatibleDocumentArchiveIDs) == 96);
static_assert(offsetof(ARAFactory, analyzeableContentTypesCount) == 104);
static_assert(offsetof(ARAFactory, analyzeableContentTypes) == 112);
static_assert(offsetof(ARAFactory, supportedPlaybackTransformationFlags) == 120);
static_assert(DAW_ARA_SLOT_INSIDE(ARAFactory, compatibleDocumentArchiveIDs, kFactoryMinimumSize));

// ------------------------------------------------------ plug-in extension

struct ARAPlaybackRendererInterface {
    // Adding a region assigns it to this renderer, and it has to be removed by the same reference
    // pair. The region belongs to the document controller, so removing it from a renderer does not
    // destroy it, and it should be taken off its renderers before destroyPlaybackRegion.
    ARASize structSize;
    void (*addPlaybackRegion)(ARAPlaybackRendererRef renderer, ARAPlaybackRegionRef region);
    void (*removePlaybackRegion)(ARAPlaybackRendererRef renderer, ARAPlaybackRegionRef region);
};
static_assert(sizeof(ARAPlaybackRendererInterface) == 24);
static_assert(offsetof(ARAPlaybackRendererInterface, addPlaybackRegion) == 8);
static_assert(offsetof(ARAPlaybackRendererInterface, removePlaybackRegion) == 16);

// Unlike the playback renderer it also takes whole region sequences. The first two slots look like
// those of the playback renderer but expect a different reference type, so the tables are not
// interchangeable.
struct ARAEditorRendererInterface {
    ARASize structSize;
    void (*addPlaybackRegion)(ARAEditorRendererRef renderer, ARAPlaybackRegionRef region);
    void (*removePlaybackRegion)(ARAEditorRendererRef renderer, ARAPlaybackRegionRef region);
    void (*addRegionSequence)(ARAEditorRendererRef renderer, ARARegionSequenceRef sequence);
    void (*removeRegionSequence)(ARAEditorRendererRef renderer, ARARegionSequenceRef sequence);
};
static_assert(sizeof(ARAEditorRendererInterface) == 40);
static_assert(offsetof(ARAEditorRendererInterface, addPlaybackRegion) == 8);
static_assert(offsetof(ARAEditorRendererInterface, removePlaybackRegion) == 16);
static_assert(offsetof(ARAEditorRendererInterface, addRegionSequence) == 24);
static_assert(offsetof(ARAEditorRendererInterface, removeRegionSequence) == 32);

struct ARAEditorViewInterface {
    ARASize structSize;
    void (*notifySelection)(ARAEditorViewRef view, const ARAViewSelection* selection);
    // The count comes before the array and is in elements. The argument order is the reverse of
    // the usual pointer-then-length, but the types differ enough for the compiler to reject a
    // swap.
    void (*notifyHideRegionSequences)(ARAEditorViewRef view, ARASize count, const ARARegionSequenceRef sequences[]);
};
static_assert(sizeof(ARAEditorViewInterface) == 24);
static_assert(offsetof(ARAEditorViewInterface, notifySelection) == 8);
static_assert(offsetof(ARAEditorViewInterface, notifyHideRegionSequences) == 16);

// The role sizes an extension instance must reach for each role it offers.
inline constexpr ARASize kPlugInExtensionInstanceMinimumSize = 24;
// Each role adds a reference and a table pointer, 16 bytes: 24, 40, 56, 72. The sizes are
// cumulative, so an instance that reports 40 ends before the editor fields, and reading
// editorRendererInterface at 48 would run past it. The size shows just that the fields exist;
// whether a role is offered still depends on the pointers in them.
inline constexpr ARASize kPlugInExtensionPlaybackRendererSize = 40;
inline constexpr ARASize kPlugInExtensionEditorRendererSize = 56;
inline constexpr ARASize kPlugInExtensionEditorViewSize = 72;

struct ARAPlugInExtensionInstance {
    ARASize structSize;
    ARAPlugInExtensionRef plugInExtensionRef;
    const ARAPlugInExtensionInterface* plugInExtensionInterface;
    ARAPlaybackRendererRef playbackRendererRef;
    const ARAPlaybackRendererInterface* playbackRendererInterface;
    ARAEditorRendererRef editorRendererRef;
    const ARAEditorRendererInterface* editorRendererInterface;
    ARAEditorViewRef editorViewRef;
    const ARAEditorViewInterface* editorViewInterface;
};
static_assert(sizeof(ARAPlugInExtensionInstance) == kPlugInExtensionEditorViewSize);
static_assert(offsetof(ARAPlugInExtensionInstance, plugInExtensionRef) == 8);
static_assert(offsetof(ARAPlugInExtensionInstance, plugInExtensionInterface) == 16);
// The smallest size ends exactly where the first role pair begins, so an instance of 24 bytes is
// valid but has no role fields at all. The checks below chain the other two pairs in the same way,
// each starting where the size for the previous role ends.
static_assert(offsetof(ARAPlugInExtensionInstance, playbackRendererRef) == kPlugInExtensionInstanceMinimumSize);
static_assert(offsetof(ARAPlugInExtensionInstance, playbackRendererInterface) == 32);
static_assert(offsetof(ARAPlugInExtensionInstance, editorRendererInterface) == 48);
static_assert(offsetof(ARAPlugInExtensionInstance, editorViewInterface) == 64);
static_assert(DAW_ARA_SLOT_INSIDE(ARAPlugInExtensionInstance, playbackRendererInterface,
                                  kPlugInExtensionPlaybackRendererSize));
static_assert(offsetof(ARAPlugInExtensionInstance, editorRendererRef) == kPlugInExtensionPlaybackRendererSize);
static_assert(DAW_ARA_SLOT_INSIDE(ARAPlugInExtensionInstance, editorRendererInterface,
                                  kPlugInExtensionEditorRendererSize));
static_assert(offsetof(ARAPlugInExtensionInstance, editorViewRef) == kPlugInExtensionEditorRendererSize);
static_assert(DAW_ARA_SLOT_INSIDE(ARAPlugInExtensionInstance, editorViewInterface, kPlugInExtensionEditorViewSize));

#undef DAW_ARA_SLOT_INSIDE
#undef DAW_ARA_SLOT_AT

#pragma pack(pop)

// ------------------------------------------------- VST3 entry points

// Offered by an ARA-capable VST3 component: its ARA factory and the binding
// of the component to a document controller.
class IPlugInEntryPoint : public FUnknown {
public:
    // The order of the virtual functions is part of the binary interface: they take the slots
    // after those of FUnknown in the order declared, so nothing may be inserted, reordered or
    // overloaded here. The factory returned is the plug-in's own record and is not the caller's to
    // free.
    virtual const ARAFactory* getFactory() = 0;
    // Takes no roles, so the caller cannot say through this interface which of the renderer and
    // view parts this component is to play.
    virtual const ARAPlugInExtensionInstance* bindToDocumentController(ARADocumentControllerRef controller) = 0;

    // A component is asked for this interface by this 128-bit ID, so a changed digit makes the
    // query fail as if the plug-in had no ARA support.
    static constexpr Uid iid = make_uid(0x12814E54, 0xA1CE4076, 0x82B96813, 0x16950BD6);

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, since
    // lifetime is governed by reference counting, and a virtual destructor would add entries to
    // the function table and break its layout.
    ~IPlugInEntryPoint() = default;
};

// The ARA 2 binding, with the roles the host knows and assigns.
class IPlugInEntryPoint2 : public FUnknown {
public:
    // known_roles tells the plug-in which roles the host understands, and assigned_roles which of
    // them this component plays. With known 7 and assigned 1, the component is the playback
    // renderer, and the plug-in learns that the editor roles are left to another instance. With
    // known 1 it could not conclude that. Assigned bits should therefore be a subset of the known
    // ones.
    virtual const ARAPlugInExtensionInstance* bindToDocumentControllerWithRoles(
        ARADocumentControllerRef controller, ARAPlugInInstanceRoleFlags known_roles,
        ARAPlugInInstanceRoleFlags assigned_roles) = 0;

    // This interface does not derive from the first one, so it has an ID of its own and must be
    // queried separately. A pointer to one must not be cast to the other: the first slot after
    // FUnknown is getFactory there and the binding function here.
    static constexpr Uid iid = make_uid(0xCD9A5913, 0xC9EB46D7, 0x96CA53AD, 0xD1DB89F5);

protected:
    ~IPlugInEntryPoint2() = default;
};

} // namespace daw::plugin_vst3::abi::ara
