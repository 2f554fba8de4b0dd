/*
 * Connects a plug-in's editor to a window owned by the host. The host checks a platform type,
 * hands over its IPlugFrame with setFrame, and passes the native parent to attached; removed ends
 * that attachment. Size requests from the plug-in go through IPlugFrame::resizeView, while the
 * host reports a new size through onSize.
 */
#pragma once
// The editor view interfaces: IPlugView (created by the edit controller),
// IPlugFrame (the host side of a view), IPlugViewContentScaleSupport, the view
// rectangle and the platform type names.

#include "daw/plugin_vst3/abi/base.hpp"

namespace daw::plugin_vst3::abi {

// These names cross the interface as C strings, so compare their characters: the same text in two
// libraries can have different addresses.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
inline constexpr const char* kPlatformTypeNSView = "NSView";
inline constexpr const char* kPlatformTypeHWND = "HWND";
inline constexpr const char* kEditorViewName = "editor";

// Holds edges, not a size: the width is right - left, so left 100 and right 900 mean 800.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16);

// Declared ahead because setFrame takes an IPlugFrame while resizeView takes an IPlugView.
class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

    static constexpr Uid iid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

protected:
    ~IPlugView() = default;
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

    static constexpr Uid iid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

protected:
    ~IPlugFrame() = default;
};

// Scaling has its own id and vtable instead of a slot in IPlugView, so a view must be asked for it
// with queryInterface and may refuse.
class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;

    static constexpr Uid iid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

protected:
    ~IPlugViewContentScaleSupport() = default;
};

} // namespace daw::plugin_vst3::abi
