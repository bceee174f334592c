// Progress reports of the long transfers, to whatever callback the caller set.
#pragma once

#include <cstdint>

#include "bridgelink/bridgelink.h"

namespace bridgelink {

void setProgressCallback(BridgelinkProgressCallback callback, void* context);
void reportProgress(std::int32_t done, std::int32_t total);

// Bytes the last vendor request or bulk read of this thread moved (GetLastTransferLength).
void noteTransferLength(std::size_t bytes);
std::int32_t lastTransferLength();

}  // namespace bridgelink
