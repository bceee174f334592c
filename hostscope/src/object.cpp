/*
 * Keeps the library-wide counts of live objects and locks that decide whether it can be unloaded,
 * and makes, frees and compares strings for the classes. The counts are atomic, so threads can
 * change them without a mutex.
 */
#include "object.h"

#include <cstring>

namespace hostscope {

namespace {
std::atomic<long> liveObjectCount{0};
std::atomic<long> lockCount{0};
}  // namespace

namespace module {
long liveObjects() {
    return liveObjectCount.load();
}
long locks() {
    return lockCount.load();
}
void lock() {
    ++lockCount;
}
bool unlock() {
    long held = lockCount.load();
    // A failed exchange reloads `held`, so the loop retries with the current count and stops at
    // zero. After a successful one `held` keeps the old, positive count, which makes the result
    // true.
    while (held > 0 && !lockCount.compare_exchange_weak(held, held - 1)) {
    }
    return held > 0;
}
void objectCreated() {
    ++liveObjectCount;
}
void objectDestroyed() {
    --liveObjectCount;
}
}  // namespace module

char* newString(std::string_view text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void freeString(char* text) {
    delete[] text;
}

Result copyOut(std::string_view text, char** out) {
    if (!out) return kInvalidArgument;
    try {
        *out = newString(text);
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return kOutOfMemory;
    }
    return kOk;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Folds ASCII letters only, independent of the locale: 'A' is 65 and becomes 97, 'a'.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace hostscope
