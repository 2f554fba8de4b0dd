/*
 * Defines what the host fills in for audio processing and the interface that consumes it. Bus
 * arrangements and a ProcessSetup are settled while the component is inactive; after activation
 * and setProcessing, each process call receives one ProcessData. That record gathers the audio
 * buffers, parameter changes, events and musical time for a single block. Its sample size must
 * agree with the set-up, because it decides how the buffer pointers are read.
 */
#pragma once
// IAudioProcessor and the records of a process call: the set-up, the audio bus
// buffers, the musical process context and ProcessData, with the speaker
// arrangements, process modes and context state bits.

#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/events.hpp"
#include "daw/plugin_vst3/abi/parameter_changes.hpp"

#include <cstddef>

namespace daw::plugin_vst3::abi {

using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using TSamples = int64;

inline constexpr SpeakerArrangement kSpeakerL = 1u << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1u << 1;
// Mono has its own speaker bit and is not the left speaker alone: kMono is 1 << 19 = 524288, while
// kStereo is 1 | 2 = 3. The number of set bits gives the channel count.
inline constexpr SpeakerArrangement kSpeakerM = 1u << 19;
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;

// Three 32-bit fields end at offset 12, and the double needs a multiple of 8, so 4 bytes of
// padding put sampleRate at 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    double sampleRate;
};
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);

// The union is one pointer to an array of numChannels channel pointers. Nothing in this record
// tells which member applies; symbolicSampleSize in ProcessData does, with kSample32 for floats
// and kSample64 for doubles. In silenceFlags bit n stands for channel n, so 3 marks both channels
// of a stereo bus as silent.
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};
static_assert(sizeof(Chord) == 4);

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};
static_assert(sizeof(FrameRate) == 8);

// ProcessContext::state bits.
inline constexpr uint32 kPlaying = 1u << 1;
inline constexpr uint32 kCycleActive = 1u << 2;
inline constexpr uint32 kRecording = 1u << 3;
inline constexpr uint32 kSystemTimeValid = 1u << 8;
inline constexpr uint32 kProjectTimeMusicValid = 1u << 9;
inline constexpr uint32 kTempoValid = 1u << 10;
inline constexpr uint32 kBarPositionValid = 1u << 11;
inline constexpr uint32 kCycleValid = 1u << 12;
inline constexpr uint32 kTimeSigValid = 1u << 13;
inline constexpr uint32 kSmpteValid = 1u << 14;
inline constexpr uint32 kClockValid = 1u << 15;
inline constexpr uint32 kContTimeValid = 1u << 17;
inline constexpr uint32 kChordValid = 1u << 18;

// Check the matching validity bit in state before reading an optional field; sampleRate and
// projectTimeSamples have no such bit. The last field ends at 108, and the 8-byte alignment of the
// struct rounds its size up to 112.
struct ProcessContext {
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40);
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104);

// The inputs and outputs arrays have numInputs and numOutputs elements, and each channel buffer
// covers numSamples samples. Five 32-bit fields end at offset 20, so 4 bytes of padding precede
// the first pointer at 24; the seven pointers then fill the record up to 80.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);

// Derives from FUnknown and not from IComponent, so a host holding the component gets this
// interface through queryInterface and must not cast the pointer.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                       SpeakerArrangement* outputs, int32 numOuts) = 0;
    // The reference is passed as an address at the binary level, so arr must be a real variable
    // that the plug-in can write to.
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

    static constexpr Uid iid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
    ~IAudioProcessor() = default;
};

} // namespace daw::plugin_vst3::abi
