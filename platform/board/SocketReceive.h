// Received frames taken from a CAN socket in batches: each frame with the kernel's time of arrival,
// and marked when the kernel dropped frames right after it.
#pragma once
#include <linux/can.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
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
// frame read shows in no frame yet; it is told before that frame is handed on.
class RxGaps {
public:
    explicit RxGaps(uint32_t drops) : drops_(drops) {}
    // Reads what waits, up to max frames; lost: frames were lost since the last call (also where no
    // frame of this batch can carry the mark).
    size_t Take(RxSocket& socket, RxFrame* frames, size_t max, bool& lost);

private:
    uint32_t drops_;  // the count at the newest frame read
};

// The kernel's socket: frames with their time of arrival and drop count, many in one call.
class KernelRxSocket : public RxSocket {
public:
    KernelRxSocket(int socket, size_t maxBatch);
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

// The board's stamp of a frame (100 us units since the board started), from its arrival on the
// real-time clock, read against that clock and the steady one at the same moment. Never later than
// now nor earlier than the stamp before it, whatever the real-time clock did meanwhile.
uint32_t BoardStamp(const timespec& arrived, const timespec& realNow, std::chrono::steady_clock::duration sinceStart,
                    uint32_t previous);

}  // namespace vci
