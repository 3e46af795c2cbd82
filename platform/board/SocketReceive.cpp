#include "board/SocketReceive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/sock_diag.h>

namespace vci {

size_t RxGaps::Take(RxSocket& socket, RxFrame* frames, size_t max, bool& lost) {
    lost = false;
    size_t count = 0;
    // Frames were lost between the first `before` frames of the batch and what follows.
    auto gap = [&](size_t before, uint32_t drops) {
        if (drops == drops_) return;
        if (before > 0) frames[before - 1].lostAfter = true;
        lost = true;
        drops_ = drops;
    };
    for (;;) {
        // The count is read before the socket is asked again. When that finds nothing, no frame came
        // after the newest one read, so every loss the count holds lies right behind that frame; a
        // loss after the look needs a new frame first, and that frame carries it.
        std::optional<uint32_t> before;
        if (count > 0) before = socket.Drops();
        if (count == max) {
            RxFrame next;
            if (socket.Peek(next))
                gap(count, next.drops);
            else if (before)
                gap(count, *before);
            return count;
        }
        const size_t got = socket.Read(frames + count, max - count);
        if (got == 0) {
            if (before) gap(count, *before);
            return count;
        }
        for (size_t i = count; i < count + got; ++i) {
            frames[i].lostAfter = false;
            gap(i, frames[i].drops);
        }
        count += got;
    }
}

KernelRxSocket::KernelRxSocket(int socket, size_t maxBatch)
    : socket_(socket), headers_(maxBatch), data_(maxBatch), controls_(maxBatch) {}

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

uint32_t BoardStamp(const timespec& arrived, const timespec& realNow, std::chrono::steady_clock::duration sinceStart,
                    uint32_t previous) {
    using namespace std::chrono;
    auto ns = [](const timespec& t) { return nanoseconds(seconds(t.tv_sec)) + nanoseconds(t.tv_nsec); };
    const nanoseconds age = arrived.tv_sec == 0 && arrived.tv_nsec == 0 ? nanoseconds(0) : ns(realNow) - ns(arrived);
    const auto at = sinceStart - std::clamp(age, nanoseconds(0), duration_cast<nanoseconds>(sinceStart));
    const auto stamp = uint32_t(duration_cast<microseconds>(at).count() / 100);
    return int32_t(stamp - previous) < 0 ? previous : stamp;
}

}  // namespace vci
