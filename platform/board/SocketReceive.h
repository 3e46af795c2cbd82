// Received frames taken from a CAN socket in batches: each frame with the kernel's time of arrival,
// and marked when the kernel dropped frames right after it.
#pragma once
#include <linux/can.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace vci {

struct RxFrame {
    can_frame frame{};
    uint32_t drops = 0;    // the kernel's count of dropped frames when this one was queued
    timespec arrived{};    // the system's real-time clock when it arrived; 0 when the kernel did not say
    bool lostAfter = false;
};

// What the reader asks of a socket, never waiting: the kernel's socket, or a test's script.
class RxSocket {
public:
    virtual ~RxSocket() = default;
    // Up to max frames in the order they came; 0 when none waits or the read failed.
    virtual size_t Read(RxFrame* frames, size_t max) = 0;
    // The next frame, left waiting; false when none waits.
    virtual bool Peek(RxFrame& next) = 0;
    // The frames the socket has dropped so far; nullopt when the kernel does not say.
    virtual std::optional<uint32_t> Drops() = 0;
};

// Tells the kernel's losses by the drop count each frame carries. A loss right after the newest
// frame read shows in no frame yet; it is told before that frame is handed on. fill: the fewest
// frames that fill the socket's buffer; with fewer waiting, no frame can be dropped.
class RxGaps {
public:
    RxGaps(uint32_t drops, size_t fill) : drops_(drops), fill_(fill) {}
    // Reads what waits, up to max frames; lost: frames were lost since the last call (also where no
    // frame of this batch can carry the mark).
    size_t Take(RxSocket& socket, RxFrame* frames, size_t max, bool& lost);

private:
    uint32_t drops_;  // the count at the newest frame read
    const size_t fill_;
    size_t run_ = 0;  // frames read since the socket was last found empty
};

// The kernel's socket: frames with their time of arrival and drop count, many in one call.
class KernelRxSocket : public RxSocket {
public:
    KernelRxSocket(int socket, size_t maxBatch);
    // The fewest frames that fill the socket's buffer (see RxGaps).
    size_t Fill() const;
    size_t Read(RxFrame* frames, size_t max) override;
    bool Peek(RxFrame& next) override;
    std::optional<uint32_t> Drops() override;
    int Error() const { return error_; }  // of the last read that failed, else 0

private:
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(timespec))];
    };
    static void Parse(msghdr& message, RxFrame& frame);

    const int socket_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> data_;
    std::vector<Control> controls_;
    int error_ = 0;
};

// The board's stamps (100 us units since the board started) from the kernel's times of arrival on
// the real-time clock. The real-time and the steady clock are read together once a second of
// arrivals, and at once when an arrival goes back (the real-time clock was set) or the kernel gave
// none; in between their difference is taken as it was. A stamp is never before the board's start
// nor before the stamp ahead of it.
class RxStamps {
public:
    struct Clocks {
        timespec real;
        std::chrono::steady_clock::duration sinceStart;
    };
    explicit RxStamps(std::function<Clocks()> read) : read_(std::move(read)) {}
    uint32_t Stamp(const timespec& arrived);

private:
    const std::function<Clocks()> read_;
    bool tied_ = false;
    Clocks tie_{};                         // both clocks, read together
    std::chrono::nanoseconds tieArrival_{};  // the arrival that made them be read
    std::chrono::nanoseconds last_{};        // the newest arrival
    uint32_t previous_ = 0;
};

}  // namespace vci
