#pragma once
// IParameterChanges and IParamValueQueue: the parameter changes handed to a
// process call, one queue of timed points per parameter.

#include "daw/plugin_vst3/abi/base.hpp"

namespace daw::plugin_vst3::abi {

using ParamID = uint32;
using ParamValue = double;

inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Both interfaces are implemented by the host: the documented references are
// pointers here so that a null from a plug-in can be checked (the same at the
// binary level).
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;

    static constexpr Uid iid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

protected:
    ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;

    static constexpr Uid iid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

protected:
    ~IParameterChanges() = default;
};

} // namespace daw::plugin_vst3::abi
