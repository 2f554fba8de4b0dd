/*
 * Lays out the tagged record that carries notes, controller output and other timed events between
 * host and plug-in. Event::type says which union member is live, and the fields before the union
 * are common to all types. A list is read by asking for its count and then fetching by index, and
 * filled with addEvent. Records that refer to text or bytes hold bare pointers, so copying an
 * Event does not copy what they point to.
 */
#pragma once
// The VST3 event record (48 bytes, the type's record at offset 24) and
// IEventList, the list of events handed into and out of each process call.

#include "daw/plugin_vst3/abi/base.hpp"

#include <cstddef>

namespace daw::plugin_vst3::abi {

using TQuarterNotes = double;

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};
static_assert(sizeof(NoteOnEvent) == 20);

// The field order differs from NoteOnEvent: velocity is at offset 4 here and at 8 there, while
// tuning is at 12 here and at 4 there. Reading a note-off through noteOn would therefore swap
// meanings without any error.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
static_assert(sizeof(NoteOffEvent) == 16);

// The size sits beside the pointer because the bytes have no terminator to rely on. The data must
// outlive each use of the record, which does not own it.
struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;
};
static_assert(sizeof(DataEvent) == 16);

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};
static_assert(sizeof(PolyPressureEvent) == 12);

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};
static_assert(sizeof(NoteExpressionValueEvent) == 16);

// The three 32-bit fields end at 12 and the pointer is aligned to 16, so the record takes 24
// bytes. It is the largest union member and so sets the size of Event: 24 + 24 = 48.
struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};
static_assert(sizeof(NoteExpressionTextEvent) == 24);

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
static_assert(sizeof(ChordEvent) == 16);

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};
static_assert(sizeof(ScaleEvent) == 16);

// controlNumber is unsigned so that it can hold the special numbers from 128 up; kPitchBend, 129,
// would not fit in an int8. The other bytes are signed.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};
static_assert(sizeof(LegacyMIDICCOutEvent) == 4);

// Event::type values.
inline constexpr uint16 kNoteOnEvent = 0;
inline constexpr uint16 kNoteOffEvent = 1;
inline constexpr uint16 kDataEvent = 2;
inline constexpr uint16 kPolyPressureEvent = 3;
inline constexpr uint16 kNoteExpressionValueEvent = 4;
inline constexpr uint16 kNoteExpressionTextEvent = 5;
inline constexpr uint16 kChordEvent = 6;
inline constexpr uint16 kScaleEvent = 7;
inline constexpr uint16 kNoteExpressionIntValueEvent = 8;
inline constexpr uint16 kLegacyMIDICCOutEvent = 65535;

// Event::flags bits.
inline constexpr uint16 kIsLive = 1u << 0;

// Controller numbers of LegacyMIDICCOutEvent and IMidiMapping beyond 0..127.
inline constexpr int16 kAfterTouch = 128;
inline constexpr int16 kPitchBend = 129;
inline constexpr int16 kCtrlProgramChange = 130;
inline constexpr int16 kCtrlPolyPressure = 131;
inline constexpr int16 kCtrlQuarterFrame = 132;

// The common fields end at offset 20, but the union holds pointers and a double and must start on
// a multiple of 8, which leaves 4 bytes of padding before offset 24. Set type together with the
// matching member, since nothing else records which one was written.
struct Event {
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, ppqPosition) == 8);
static_assert(offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);

// Implemented by the host: the documented references are pointers here so that
// a null from a plug-in can be checked (the same at the binary level).
class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event* e) = 0;
    virtual tresult addEvent(Event* e) = 0;

    static constexpr Uid iid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

protected:
    ~IEventList() = default;
};

} // namespace daw::plugin_vst3::abi
