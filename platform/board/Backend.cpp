/*
 * MakeBackend turns a board type and number into a back-end, or returns nullptr with the reason in
 * *error. The simulated network is only board 0, and only while no other board is attached to it.
 * A SocketCAN board opens an interface chosen by number, which the registry can rename.
 */
#include "board/Backend.h"

#include "board/SimBackend.h"
#include "board/SocketCanBackend.h"
#include "registry/RegistryFile.h"

namespace vci {

std::shared_ptr<Backend> MakeBackend(uint32_t boardType, uint16_t boardNumber, std::string* error, const Note& note) {
    if (boardType == VCI_BOARD_SIMULATED) {
        if (boardNumber != 0) {
            *error = "the simulated network is board 0";
            return nullptr;
        }
        // A network file the simulation cannot read whole is a board that cannot be prepared.
        auto network = sim::Network::Shared(error);
        if (!network) return nullptr;
        if (network->HostAttached()) {
            *error = "the simulated network serves another board already";
            return nullptr;
        }
        return std::make_shared<SimBackend>(network, note);
    }
    if (boardType == VCI_BOARD_SOCKETCAN) {
        // For board 3 the default is "can3". The first registry entry of type SocketCAN numbered 3
        // with a non-empty interface name replaces it.
        std::string name = "can" + std::to_string(boardNumber);
        for (const auto& entry : xatreg::ReadRegistry(xatreg::RegistryPath())) {
            if (entry.type == VCI_BOARD_SOCKETCAN && entry.number == boardNumber && !entry.interfaceName.empty()) {
                name = entry.interfaceName;
                break;
            }
        }
        return SocketCanBackend::Open(name, error, note);
    }
    *error = "no such board type";
    return nullptr;
}

}  // namespace vci
