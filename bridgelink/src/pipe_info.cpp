#include "pipe_info.h"

namespace bridgelink {

std::array<std::uint8_t, kPipeRecordSize> pipeRecord(std::size_t pipe,
                                                     const driver::PipeEntry& entry) {
    return {
        static_cast<std::uint8_t>(pipe),
        static_cast<std::uint8_t>(entry.type),
        static_cast<std::uint8_t>(entry.endpointAddress & 0x0F),
        static_cast<std::uint8_t>(entry.endpointAddress >> 7 & 0x01),
        static_cast<std::uint8_t>(entry.maxPacketSize & 0xFF),
        // Shifted by 7, not 8: 512 gives 4. Callers of the listing rely on this form.
        static_cast<std::uint8_t>(entry.maxPacketSize >> 7 & 0xFF),
    };
}

}  // namespace bridgelink
