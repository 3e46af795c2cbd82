// Reading a CAN socket against a scripted kernel: frames arrive and overflow the socket's buffer
// between any two of the reader's calls, and inside a read between two frames.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <iterator>
#include <ostream>
#include <vector>

#include "board/SocketReceive.h"

namespace {

using vci::RxFrame;

// A socket buffer of `capacity` frames; before each call (and between two frames of a read) the
// next count of the rhythm arrives, numbered, until `total` have come.
class ScriptedSocket : public vci::RxSocket {
public:
    ScriptedSocket(size_t capacity, std::vector<unsigned> rhythm, size_t phase, unsigned total, bool knowsDrops)
        : capacity_(capacity), rhythm_(std::move(rhythm)), total_(total), knowsDrops_(knowsDrops), step_(phase) {}
    size_t Read(RxFrame* frames, size_t max) override {
        size_t count = 0;
        for (Step(); count < max && !queue_.empty(); Step()) {
            frames[count++] = queue_.front();
            queue_.pop_front();
        }
        return count;
    }
    bool Peek(RxFrame& next) override {
        Step();
        if (queue_.empty()) return false;
        next = queue_.front();
        return true;
    }
    std::optional<uint32_t> Drops() override {
        Step();
        return knowsDrops_ ? std::optional(drops_) : std::nullopt;
    }
    bool Done() const { return sent_ == total_ && queue_.empty(); }

private:
    void Step() {
        for (unsigned n = rhythm_[step_++ % rhythm_.size()]; n > 0 && sent_ < total_; --n, ++sent_) {
            if (queue_.size() == capacity_) {
                ++drops_;
                continue;
            }
            RxFrame f;
            f.frame.data[0] = uint8_t(sent_);
            f.frame.data[1] = uint8_t(sent_ >> 8);
            f.drops = drops_;
            queue_.push_back(f);
        }
    }
    const size_t capacity_;
    const std::vector<unsigned> rhythm_;
    const unsigned total_;
    const bool knowsDrops_;
    std::deque<RxFrame> queue_;
    uint32_t drops_ = 0;
    unsigned sent_ = 0;
    size_t step_ = 0;
};

struct Script {
    const char* name;
    size_t capacity, batch;
    std::vector<unsigned> rhythm;
    bool knowsDrops;
};

void PrintTo(const Script& s, std::ostream* out) { *out << s.name; }

// Each rhythm, started at each of its steps, puts overflows in other places: right after an empty
// read, between the count and the next look, after a full batch (the peek), within a read.
const Script kScripts[] = {
    {"BurstsOfThreeIntoTwo", 2, 50, {0, 3, 0, 0}, true},
    {"BurstRightAfterTheEmptyRead", 3, 50, {3, 0, 0, 0, 0, 4}, true},
    {"OverflowBeforeEachCall", 3, 50, {4}, true},
    {"FullBatchesThePeekDecides", 4, 2, {5, 0, 1}, true},
    {"OneFrameBatches", 2, 1, {3, 0}, true},
    {"SlowTrickleWithBursts", 5, 50, {1, 0, 0, 9, 0, 1, 0}, true},
    {"KernelKeepsItsCount", 3, 50, {0, 4, 1, 0}, false},
};

class SocketReceive : public ::testing::TestWithParam<Script> {};

// A mark only on the frame before a gap; with the kernel's count, on every such frame.
TEST_P(SocketReceive, MarksExactlyTheFramesBeforeTheGaps) {
    const Script& s = GetParam();
    constexpr unsigned kTotal = 600;
    for (size_t phase = 0; phase < s.rhythm.size(); ++phase) {
        SCOPED_TRACE(phase);
        ScriptedSocket socket(s.capacity, s.rhythm, phase, kTotal, s.knowsDrops);
        vci::RxGaps gaps(0, s.capacity);
        std::vector<RxFrame> got, batch(s.batch);
        bool anyLost = false;
        for (int calls = 0; calls < 100000 && !socket.Done(); ++calls) {
            bool lost = false;
            const size_t n = gaps.Take(socket, batch.data(), batch.size(), lost);
            anyLost |= lost;
            got.insert(got.end(), batch.begin(), batch.begin() + long(n));
        }
        ASSERT_TRUE(socket.Done());
        ASSERT_FALSE(got.empty());
        auto number = [](const RxFrame& f) { return unsigned(f.frame.data[0] | f.frame.data[1] << 8); };
        size_t gapCount = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const unsigned next = i + 1 < got.size() ? number(got[i + 1]) : kTotal;
            const bool gap = next != number(got[i]) + 1;
            gapCount += gap;
            if (s.knowsDrops)
                EXPECT_EQ(got[i].lostAfter, gap) << "frame " << number(got[i]);
            else
                EXPECT_TRUE(gap || !got[i].lostAfter) << "frame " << number(got[i]);
        }
        EXPECT_GT(gapCount, 0u);
        EXPECT_TRUE(anyLost);
    }
}

INSTANTIATE_TEST_SUITE_P(Board, SocketReceive, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Stamps from the kernel's arrivals, the two clocks read together only once a second of arrivals,
// when the real-time clock went back, or when the kernel gave no time.
TEST(RxStamps, ClocksReadOnceASecondAndWhenTheRealTimeClockIsSet) {
    using namespace std::chrono;
    auto at = [](double s) { return timespec{time_t(s), long(std::lround((s - double(time_t(s))) * 1e9))}; };
    struct Row {
        double arrived;    // real-time seconds; 0: none
        double real, run;  // the clocks should they be read: real time, and time since the start
        uint32_t stamp;
        int reads;
    } rows[] = {
        {999.950, 1000.000, 1.000, 9500, 1},   // waited 50 ms in the buffer
        {1000.100, 0, 0, 11000, 1},            // within the second: the difference as it was
        {1000.960, 1000.970, 1.971, 19610, 2}, // a second of arrivals later: read again
        {999.000, 999.010, 1.981, 19710, 3},   // the real-time clock went back
        {0, 999.020, 1.991, 19910, 4},         // no time from the kernel: now
        {999.015, 999.030, 2.001, 19910, 5},   // never before the stamp ahead of it
    };
    int reads = 0;
    const Row* row = rows;
    vci::RxStamps stamps([&] {
        ++reads;
        return vci::RxStamps::Clocks{at(row->real), duration_cast<steady_clock::duration>(duration<double>(row->run))};
    });
    for (; row != std::end(rows); ++row) {
        EXPECT_EQ(stamps.Stamp(row->arrived ? at(row->arrived) : timespec{}), row->stamp) << row->arrived;
        EXPECT_EQ(reads, row->reads) << row->arrived;
    }
    vci::RxStamps early([&] { return vci::RxStamps::Clocks{at(1000), seconds(1)}; });
    EXPECT_EQ(early.Stamp(at(998)), 0u);  // arrived before the board started: its start
}

}  // namespace
