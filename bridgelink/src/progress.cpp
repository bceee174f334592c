#include "progress.h"

#include <algorithm>
#include <cstdint>

namespace bridgelink {

namespace {

BridgelinkProgressCallback progressCallback = nullptr;
void* progressContext = nullptr;
// Initial-exec: the library is loaded with dlopen, and the dynamic TLS that the default model gives
// such a library is what GCC 12's LeakSanitizer misreads (with glibc 2.36 it walks a bogus block
// at exit and dies, "Tracer caught signal 11"). Four bytes fit the static TLS kept for dlopen.
[[gnu::tls_model("initial-exec")]] thread_local std::int32_t transferLength = 0;

}  // namespace

void setProgressCallback(BridgelinkProgressCallback callback, void* context) {
    progressCallback = callback;
    progressContext = context;
}

void reportProgress(std::int32_t done, std::int32_t total) {
    if (progressCallback != nullptr) progressCallback(done, total, progressContext);
}

void noteTransferLength(std::size_t bytes) {
    transferLength = static_cast<std::int32_t>(std::min<std::size_t>(bytes, INT32_MAX));
}

std::int32_t lastTransferLength() {
    return transferLength;
}

}  // namespace bridgelink
