#include "board/SocketReceive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/sock_diag.h>

namespace vci {

size_t RxGaps::Take(RxSocket& socket, RxFrame* frames, size_t max, bool& lost) {
    lost = false;
    // Frames were lost between the first `before` frames of the batch and what follows.
    auto gap = [&](size_t before, uint32_t drops) {
        if (drops == drops_) return;
        if (before > 0) frames[before - 1].lostAfter = true;
        lost = true;
        drops_ = drops;
    };
    auto read = [&](size_t from) {
        const size_t got = socket.Read(frames + from, max - from);
        for (size_t i = from; i < from + got; ++i) {
            frames[i].lostAfter = false;
            gap(i, frames[i].drops);
        }
        run_ += got;
        return got;
    };
    size_t count = read(0);
    // Right after the newest frame the socket held at most the frames read since it was last found
    // empty: with fewer than fill its buffer, no loss can lie there. Otherwise the count is read
    // before the socket is asked again. When that finds nothing, no frame came after the newest
    // one, so every loss the count holds lies right behind it; a loss after the look needs a new
    // frame first, which carries it.
    while (run_ >= fill_) {
        const std::optional<uint32_t> before = socket.Drops();
        if (count == max) {
            RxFrame next;
            if (socket.Peek(next)) {
                gap(count, next.drops);
                return count;
            }
        } else if (const size_t got = read(count); got > 0) {
            count += got;
            continue;
        }
        if (before) gap(count, *before);
        run_ = 0;
        return count;
    }
    if (count < max) run_ = 0;  // the socket was found empty after the newest frame
    return count;
}

KernelRxSocket::KernelRxSocket(int socket, size_t maxBatch)
    : socket_(socket), headers_(maxBatch), data_(maxBatch), controls_(maxBatch) {}

size_t KernelRxSocket::Fill() const {
    // A classic frame takes well under this much of the buffer (768 bytes on the kernels seen).
    constexpr int kMostAFrameTakes = 4096;
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 1;
    return std::max<size_t>(1, size_t(bytes / kMostAFrameTakes));
}

void KernelRxSocket::Parse(msghdr& message, RxFrame& frame) {
    frame.drops = 0;  // the kernel adds the count only once it is not 0
    frame.arrived = {};
    frame.lostAfter = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SO_RXQ_OVFL) std::memcpy(&frame.drops, CMSG_DATA(c), sizeof frame.drops);
        if (c->cmsg_type == SCM_TIMESTAMPNS) std::memcpy(&frame.arrived, CMSG_DATA(c), sizeof frame.arrived);
    }
    if (frame.frame.can_dlc > 8) frame.frame.can_dlc = 8;
}

size_t KernelRxSocket::Read(RxFrame* frames, size_t max) {
    max = std::min(max, headers_.size());
    for (size_t i = 0; i < max; ++i) {
        data_[i] = {&frames[i].frame, sizeof frames[i].frame};
        headers_[i] = {};
        headers_[i].msg_hdr.msg_iov = &data_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_control = controls_[i].bytes;
        headers_[i].msg_hdr.msg_controllen = sizeof controls_[i].bytes;
    }
    const int got = recvmmsg(socket_, headers_.data(), unsigned(max), MSG_DONTWAIT, nullptr);
    error_ = got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR ? errno : 0;
    if (got <= 0) return 0;
    for (int i = 0; i < got; ++i) Parse(headers_[i].msg_hdr, frames[i]);
    return size_t(got);
}

bool KernelRxSocket::Peek(RxFrame& next) {
    iovec data{&next.frame, sizeof next.frame};
    Control control;
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    if (recvmsg(socket_, &message, MSG_PEEK | MSG_DONTWAIT) != ssize_t(sizeof next.frame)) return false;
    Parse(message, next);
    return true;
}

std::optional<uint32_t> KernelRxSocket::Drops() {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (getsockopt(socket_, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof info[0])
        return std::nullopt;
    return info[SK_MEMINFO_DROPS];
}

uint32_t RxStamps::Stamp(const timespec& arrived) {
    using namespace std::chrono;
    auto ns = [](const timespec& t) { return nanoseconds(seconds(t.tv_sec)) + nanoseconds(t.tv_nsec); };
    const nanoseconds at = ns(arrived);
    const bool none = at == nanoseconds(0);
    if (!tied_ || none || at < last_ || at >= tieArrival_ + seconds(1)) {
        tie_ = read_();
        tieArrival_ = none ? ns(tie_.real) : at;
        tied_ = true;
    }
    last_ = none ? ns(tie_.real) : at;
    const nanoseconds since = duration_cast<nanoseconds>(tie_.sinceStart) + (last_ - ns(tie_.real));
    const auto stamp = uint32_t(std::max<int64_t>(duration_cast<microseconds>(since).count(), 0) / 100);
    if (int32_t(stamp - previous_) > 0) previous_ = stamp;
    return previous_;
}

}  // namespace vci
