#include "progress.h"

namespace bridgelink {

namespace {

BridgelinkProgressCallback progressCallback = nullptr;
void* progressContext = nullptr;

}  // namespace

void setProgressCallback(BridgelinkProgressCallback callback, void* context) {
    progressCallback = callback;
    progressContext = context;
}

void reportProgress(std::int32_t done, std::int32_t total) {
    if (progressCallback != nullptr) progressCallback(done, total, progressContext);
}

}  // namespace bridgelink
