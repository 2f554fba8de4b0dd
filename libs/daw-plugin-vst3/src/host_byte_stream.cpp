/*
 * Gives a plug-in a growable stream in memory with one position shared by reading and writing.
 * Reads stop at the end of the bytes, while writes overwrite or extend them. Seek may go beyond
 * the end, where a read yields nothing and a write fills the gap with zeros. The mutex covers
 * single calls, so a seek and the read after it are not one step for other threads.
 */
#include "daw/plugin_vst3/host_byte_stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace daw::plugin_vst3 {

abi::tresult HostByteStream::read(void* buffer, abi::int32 numBytes, abi::int32* numBytesRead) {
    if (buffer == nullptr || numBytes < 0) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    const auto length = static_cast<std::int64_t>(bytes_.size());
    const std::int64_t available = position_ < length ? length - position_ : 0;
    // With 10 bytes and the position at 8, a read of 4 yields 2. A short or empty read still
    // returns kResultOk, so the caller must look at the count.
    const auto count = static_cast<abi::int32>(std::min<std::int64_t>(numBytes, available));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(count));
    position_ += count;
    if (numBytesRead != nullptr) *numBytesRead = count;
    return abi::kResultOk;
}

abi::tresult HostByteStream::write(void* buffer, abi::int32 numBytes, abi::int32* numBytesWritten) {
    if (buffer == nullptr || numBytes < 0) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    // Seek accepts any non-negative position, so the end is checked before it
    // is computed: no overflow, no allocation past the cap.
    if (position_ > kMaxLength - numBytes) return abi::kResultFalse;
    // Writing 4 bytes at position 12 of a 10-byte stream gives 16 bytes, with 10 and 11 zero.
    const std::int64_t end = position_ + numBytes;
    if (end > static_cast<std::int64_t>(bytes_.size())) {
        try {
            bytes_.resize(static_cast<std::size_t>(end), 0);
        } catch (const std::bad_alloc&) {
            // Bytes and position are still as they were.
            return abi::kResultFalse;
        }
    }
    if (numBytes > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(numBytes));
    position_ = end;
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return abi::kResultOk;
}

abi::tresult HostByteStream::seek(abi::int64 pos, abi::int32 mode, abi::int64* result) {
    std::lock_guard lock(mutex_);
    std::int64_t base = 0;
    switch (mode) {
    case abi::kIBSeekSet: base = 0; break;
    case abi::kIBSeekCur: base = position_; break;
    case abi::kIBSeekEnd: base = static_cast<std::int64_t>(bytes_.size()); break;
    default: return abi::kInvalidArgument;
    }
    std::int64_t target = 0;
    // From base 10, an offset of -3 gives 7 and one of -11 is refused, leaving the position
    // unchanged.
    if (__builtin_add_overflow(base, pos, &target) || target < 0) return abi::kInvalidArgument;
    position_ = target;
    if (result != nullptr) *result = target;
    return abi::kResultOk;
}

abi::tresult HostByteStream::tell(abi::int64* pos) {
    if (pos == nullptr) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    *pos = position_;
    return abi::kResultOk;
}

std::vector<std::uint8_t> HostByteStream::contents() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace daw::plugin_vst3
