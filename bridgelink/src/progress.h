// Progress reports of the long transfers, to whatever callback the caller set.
#pragma once

#include <cstdint>

#include "bridgelink/bridgelink.h"

namespace bridgelink {

void setProgressCallback(BridgelinkProgressCallback callback, void* context);
void reportProgress(std::int32_t done, std::int32_t total);

}  // namespace bridgelink
