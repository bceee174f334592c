// Text handed back to C callers in buffers they own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace bridgelink {

// Copies as much of text as fits in size bytes, always terminated; nothing when size is 0.
inline void copyToBuffer(char* target, std::size_t size, std::string_view text) {
    if (target == nullptr || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

}  // namespace bridgelink
