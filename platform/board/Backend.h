// A bus behind a prepared board: the simulated network or a SocketCAN interface.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "board/VCI11UN6.h"

namespace vci {

// Informational texts of a board (such as an interface that went down), also from its threads.
using Note = std::function<void(const std::string&)>;

// Says that received frames were lost (who + ": received frames lost"): once, and again only
// after a second without losses, so that a lasting flood is one line. The frames themselves carry
// VCI_RX_OVERRUN on the newest one kept before each gap.
class LossNote {
public:
    LossNote(std::string who, Note note) : who_(std::move(who)), note_(std::move(note)) {}
    void Lost(std::chrono::steady_clock::time_point now) {
        const bool quiet = !any_ || now - last_ >= std::chrono::seconds(1);
        any_ = true;
        last_ = now;
        if (quiet && note_) note_(who_ + ": received frames lost");
    }

private:
    const std::string who_;
    const Note note_;
    std::chrono::steady_clock::time_point last_{};
    bool any_ = false;
};

class Backend : public std::enable_shared_from_this<Backend> {
public:
    // Called on the board's own thread with received frames as soon as the board has them, at most
    // the batch size at a time; a backlog goes on at once, batch after batch.
    using Receive = std::function<void(VCI_CAN_OBJ* objects, uint16_t count)>;

    virtual ~Backend() = default;
    // Starts the bus; false (with the reason) when it cannot run.
    virtual bool Start(uint32_t bitRate, size_t txEntries, size_t maxBatch, Receive receive, std::string* error) = 0;
    // 1: queued; 0: not queued (queue full, refused, not started). Safe from any thread.
    virtual int Transmit(uint32_t id, uint8_t len, const uint8_t* data) = 0;
    // Frames queued and not yet sent.
    virtual int QueueLevel() const = 0;
    // Stops the bus; once it returns no Receive call runs or will run (called from Receive itself,
    // the running call is the last). The board's thread keeps the back-end alive while it runs.
    virtual void Stop() = 0;
};

// The back-end for a board the registry lists; nullptr with the reason when there is none.
std::shared_ptr<Backend> MakeBackend(uint32_t boardType, uint16_t boardNumber, std::string* error, const Note& note);

}  // namespace vci
