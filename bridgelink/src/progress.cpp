#include "progress.h"

#include <algorithm>
#include <cstdint>

namespace bridgelink {

namespace {

BridgelinkProgressCallback progressCallback = nullptr;
void* progressContext = nullptr;
thread_local std::int32_t transferLength = 0;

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
