// The board's hand-overs to the library, watched from outside. A program that includes this
// defines VCI2_PrepareBoard, so the library's call lands here and goes on to the board library's
// with the receive callback wrapped: each hand-over's size, and per frame when the library had
// decoded it against the bus time it ended (its stamp). Include it in one file of a program.
#pragma once
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "board/VCI11UN6.h"

namespace boardwatch {

inline int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Decoded {
    int64_t atUs;     // steady clock
    int64_t stampUs;  // bus time
};

class Watch {
public:
    static Watch& Instance() {
        static Watch watch;
        return watch;
    }
    // The most frames handed over at once since the last call; a hand-over counts from before its
    // first frame reaches the library.
    uint32_t TakeLargestBatch() { return largest_.exchange(0); }
    void Handing(uint16_t count) {
        uint32_t was = largest_;
        while (count > was && !largest_.compare_exchange_weak(was, count)) {}
    }
    // Keeps every decoded frame's times from now on.
    void Record(bool on) {
        std::lock_guard lock(m_);
        decoded_.clear();
        if (on) decoded_.reserve(1 << 20);
        recording_ = on;
    }
    std::vector<Decoded> Take() {
        std::lock_guard lock(m_);
        return std::exchange(decoded_, {});
    }
    void Handed(uint16_t count, const VCI_CAN_OBJ* objects) {
        const int64_t now = NowUs();
        std::lock_guard lock(m_);
        if (!recording_) return;
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t stamp = objects[i].time_stamp;
            decoded_.push_back({now, int64_t(stamp) * 100});
        }
    }
    static inline VCI_t_UsrRxIntCallback library = nullptr;

private:
    std::atomic<uint32_t> largest_{0};
    std::mutex m_;
    bool recording_ = false;
    std::vector<Decoded> decoded_;
};

inline void Receive(uint32_t queue, uint16_t count, VCI_CAN_OBJ* objects) {
    Watch::Instance().Handing(count);
    Watch::library(queue, count, objects);
    Watch::Instance().Handed(count, objects);
}

// How long after its end on the bus each frame was decoded: the bus time is tied to the steady
// clock by the frame decoded soonest (stamps are whole 100 us, so each figure is within 0.1 ms).
inline std::vector<int64_t> LagsUs(const std::vector<Decoded>& decoded) {
    int64_t offset = INT64_MAX;
    for (const Decoded& d : decoded) offset = std::min(offset, d.atUs - d.stampUs);
    std::vector<int64_t> lags;
    lags.reserve(decoded.size());
    for (const Decoded& d : decoded) lags.push_back(d.atUs - d.stampUs - offset);
    return lags;
}

}  // namespace boardwatch

extern "C" int32_t VCI2_PrepareBoard(uint32_t type, uint16_t index, const char* text, uint8_t length,
                                     VCI_t_UsrMsgCallback message, VCI_t_UsrRxIntCallback receive,
                                     VCI_t_UsrExcCallback exception) {
    static const auto board = reinterpret_cast<decltype(&VCI2_PrepareBoard)>(dlsym(RTLD_NEXT, "VCI2_PrepareBoard"));
    boardwatch::Watch::library = receive;
    return board(type, index, text, length, message, boardwatch::Receive, exception);
}
