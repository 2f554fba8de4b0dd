/*
 * Describes how a host and a plug-in's controller exchange parameters. The host enumerates
 * ParameterInfo records by index but reads and writes values by ParamID, so the id taken from a
 * record is the key for later calls. Edits travel the other way, through the IComponentHandler
 * given to setComponentHandler, as beginEdit, performEdit calls and endEdit for one id. Values
 * cross in normalized form, and the controller itself converts them to plain values or text.
 */
#pragma once
// The controller side of a VST3 plug-in: IEditController with its parameter
// record, the host's IComponentHandler through which it reports edits, and
// IMidiMapping, which maps MIDI controllers to parameters.

#include "daw/plugin_vst3/abi/parameter_changes.hpp"
#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/abi/stream.hpp"

#include <cstddef>

namespace daw::plugin_vst3::abi {

using CtrlNumber = int16;

// ParameterInfo::flags bits.
inline constexpr int32 kCanAutomate = 1 << 0;
inline constexpr int32 kIsReadOnly = 1 << 1;
inline constexpr int32 kIsWrapAround = 1 << 2;
inline constexpr int32 kIsList = 1 << 3;
inline constexpr int32 kIsHidden = 1 << 4;
inline constexpr int32 kIsProgramChange = 1 << 15;
inline constexpr int32 kIsBypass = 1 << 16;

// IComponentHandler::restartComponent flags.
inline constexpr int32 kReloadComponent = 1 << 0;
// The flags are single bits so that one restartComponent call can carry several:
// kParamValuesChanged with kParamTitlesChanged is 4 | 16 = 20. Test them with a mask, not by
// equality.
inline constexpr int32 kIoChanged = 1 << 1;
inline constexpr int32 kParamValuesChanged = 1 << 2;
inline constexpr int32 kLatencyChanged = 1 << 3;
inline constexpr int32 kParamTitlesChanged = 1 << 4;
inline constexpr int32 kMidiCCAssignmentChanged = 1 << 5;

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};
// Three 256-byte strings follow the 4-byte id, so stepCount lands at 4 + 768 = 772. The double
// then starts at 776, already a multiple of 8, and no padding is needed.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4);
static_assert(offsetof(ParameterInfo, units) == 516);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, flags) == 788);

class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

    static constexpr Uid iid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
    ~IComponentHandler() = default;
};

// setState and getState have the same signatures as in IComponent, so in a class that inherits
// both interfaces one override serves both. setComponentState is a separate entry that hands the
// controller the component's state.
class IEditController : public IPluginBase {
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // As a parameter String128 is only a TChar pointer, and the compiler does not check its
    // length. The caller must supply room for 128 units, 256 bytes.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    // The text parameter is not const, so a caller holding const text needs a mutable copy.
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;

    static constexpr Uid iid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
    ~IEditController() = default;
};

class IMidiMapping : public FUnknown {
public:
    // The controller number is 16 bits wide because it also takes values above 127, such as
    // kPitchBend, 129. The parameter found comes back through id, so the result code must be
    // checked before id is used.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;

    static constexpr Uid iid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);

protected:
    ~IMidiMapping() = default;
};

} // namespace daw::plugin_vst3::abi
