#pragma once
// The host's IBStream for state transfer: bytes and a position (which may lie
// past the end; a write there zero-fills the gap) behind one mutex; any thread.
// Never longer than `kMaxLength`, the project document limit: a write past it,
// overflowing or failing to allocate, is kResultFalse and changes nothing.

#include "daw/plugin_vst3/abi/stream.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace daw::plugin_vst3 {

class HostByteStream final : public VstObject<HostByteStream, abi::IBStream> {
public:
    static constexpr std::int64_t kMaxLength = std::int64_t{128} * 1024 * 1024;

    // An empty stream for the plug-in to write into.
    HostByteStream() = default;
    // A stream over a copy of `bytes`, positioned at the start, for reading.
    explicit HostByteStream(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    abi::tresult read(void* buffer, abi::int32 numBytes, abi::int32* numBytesRead) override;
    abi::tresult write(void* buffer, abi::int32 numBytes, abi::int32* numBytesWritten) override;
    abi::tresult seek(abi::int64 pos, abi::int32 mode, abi::int64* result) override;
    abi::tresult tell(abi::int64* pos) override;

    // Everything written, wherever the position ended.
    [[nodiscard]] std::vector<std::uint8_t> contents() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

} // namespace daw::plugin_vst3
