/*
 * Declares the component half of a plug-in as data layouts plus one abstract class. A host reads
 * the bus count for a media type and direction, fetches a BusInfo for each index below that count,
 * and switches buses with activateBus before setActive. State moves through an IBStream in both
 * directions.
 */
#pragma once
// IComponent, the processing part of a VST3 plug-in, with its bus records and
// the media type, direction and bus type constants.

#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/abi/stream.hpp"

#include <cstddef>

namespace daw::plugin_vst3::abi {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;

inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
inline constexpr uint32 kDefaultActive = 1u << 0;

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
// The name takes 128 two-byte units, so it runs from offset 12 to 268; busType and flags add 8
// bytes, giving 276.
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268);

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};
static_assert(sizeof(RoutingInfo) == 12);

// Slots follow the three of FUnknown and the two of IPluginBase, so getControllerClassId is slot 5
// counting from 0. Reordering or inserting a method shifts the later slots and calls the wrong
// function in the plug-in.
class IComponent : public IPluginBase {
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

    static constexpr Uid iid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
    ~IComponent() = default;
};

} // namespace daw::plugin_vst3::abi
