// The board calls over the simulated network.
#include <algorithm>
#include <cstddef>

#include "board/Backend.h"
#include "board/BoardFixture.h"
#include "sim/SimFixture.h"

namespace {

using namespace boardtest;
using sim::Frame;
using sim::kMs;

// An eight-byte frame for tests where the content does not matter; its bit count sets the timing.
const Frame kEight(0x123, {1, 2, 3, 4, 5, 6, 7, 8});

// A packed 18-byte object: id at offset 4, len at 8, the eight data bytes at 9 to 16, and status
// at 17.
TEST(BoardLayout, ReceivedObjectIs18PackedBytes) {
    EXPECT_EQ(sizeof(VCI_CAN_OBJ), 18u);
    EXPECT_EQ(offsetof(VCI_CAN_OBJ, id), 4u);
    EXPECT_EQ(offsetof(VCI_CAN_OBJ, len), 8u);
    EXPECT_EQ(offsetof(VCI_CAN_OBJ, data), 9u);
    EXPECT_EQ(offsetof(VCI_CAN_OBJ, status), 17u);
}

// Refused: simulated board 3, types 0 and 9, and SocketCAN board 7. Each refusal posts one
// message.
TEST_F(BoardTest, BoardsTheLibraryRefuses) {
    struct Case {
        uint32_t type;
        uint16_t number;
    } cases[] = {{VCI_BOARD_SIMULATED, 3}, {0, 0}, {9, 0}, {VCI_BOARD_SOCKETCAN, 7}};
    for (const auto& c : cases) {
        EXPECT_LT(VCI2_PrepareBoard(c.type, c.number, nullptr, 0, OnMessage, OnReceive, nullptr), 0) << c.type;
    }
    EXPECT_EQ(received.messages.size(), std::size(cases));  // each refusal says why
    // Cancelling what was never prepared does no harm.
    for (uint16_t handle : {0, 3, 0xFFFF}) EXPECT_LT(VCI_CancelBoard(handle), 0);
}

// A second preparation is refused while a board exists. A cancel returns 1 once and negative after
// that. board is reset so TearDown does not cancel it again.
TEST_F(BoardTest, OneBoardPerSimulatedNetwork) {
    Start();
    EXPECT_LT(VCI2_PrepareBoard(VCI_BOARD_SIMULATED, 0, nullptr, 0, OnMessage, OnReceive, nullptr), 0);
    EXPECT_EQ(VCI_CancelBoard(uint16_t(board)), 1);
    EXPECT_LT(VCI_CancelBoard(uint16_t(board)), 0);
    board = -1;
    Start();  // the network carries on for the next board
}

// The idle board was prepared but never started; cancelling it returns 1 yet leaves the started
// board receiving.
TEST_F(BoardTest, CancellingABoardThatNeverStartedLeavesTheRunningOne) {
    const int32_t idle = VCI2_PrepareBoard(VCI_BOARD_SIMULATED, 0, nullptr, 0, OnMessage, OnReceive, nullptr);
    ASSERT_GE(idle, 0);
    Start();
    EXPECT_EQ(VCI_CancelBoard(uint16_t(idle)), 1);
    net->Inject(kEight);
    net->Advance(10 * kMs);
    EXPECT_EQ(received.Count(), 1u);
}

// Time runs in nanoseconds: at 62500 bit/s one bit lasts 16000, so the frame leaves the queue
// exactly at FrameBits*16000, and one unit earlier it is still counted.
TEST_F(BoardTest, TimingBytesSetTheBitRate) {
    Start(true);
    EXPECT_EQ(net->BitRate(), 125000u);
    VCI_CancelBoard(uint16_t(board));
    Start(false);
    EXPECT_EQ(net->BitRate(), 62500u);
    // A bit now lasts 16 us.
    Transmit(kEight);
    net->Advance(sim::FrameBits(kEight) * 16000 - 1);
    EXPECT_EQ(Level(), 1);
    net->Advance(1);
    EXPECT_EQ(Level(), 0);
}

// 120 frames are accepted and the 121st returns 0. At 125000 bit/s a frame takes FrameBits*8000,
// so each step of ten frame times removes exactly 10, and 12 steps empty the queue.
TEST_F(BoardTest, TransmitQueueHasItsEntriesAndDrainsAtBusPace) {
    Start();
    EXPECT_EQ(Level(), 0);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(Transmit(kEight), 1) << i;
    EXPECT_EQ(Transmit(kEight), 0);
    EXPECT_EQ(Level(), 120);
    const sim::Time frame = sim::FrameBits(kEight) * 8000;
    int previous = Level();
    for (int step = 0; step < 12; ++step) {
        net->Advance(10 * frame);
        EXPECT_EQ(Level(), previous - 10);
        previous = Level();
    }
    EXPECT_EQ(received.Count(), 0u);  // not echoed
}

// No receive queue is configured, so none of the 30 injected frames reaches the callback.
TEST_F(BoardTest, WithoutAReceiveQueueFramesAreDroppedUndelivered) {
    board = VCI2_PrepareBoard(VCI_BOARD_SIMULATED, 0, nullptr, 0, OnMessage, OnReceive, nullptr);
    ASSERT_GE(board, 0);
    VCI_InitCan(uint16_t(board), 0, 0x03, 0x1C, 0);
    VCI_ConfigQueue(uint16_t(board), 0, 0, 120, 0, 0, 0, &txQueue);
    ASSERT_EQ(VCI_StartCan(uint16_t(board), 0), 1);
    net->Inject(kEight, 30);
    net->Advance(100 * kMs);  // returns once the board has taken every frame
    EXPECT_EQ(received.calls.load(), 0);
}

// Refused: handle 0 before any board, the receive queue's handle, id 0x800, length 9, and null
// data with length 1. Length 0 with null data is accepted. A network that refuses to transmit
// gives 0, not an error.
TEST_F(BoardTest, TransmitRejectsWhatIsNoFrame) {
    EXPECT_LT(VCI_TransmitObj(0, 1, 0x100, 0, nullptr), 0);  // no board
    Start();
    const uint8_t data[8] = {};
    EXPECT_LT(VCI_TransmitObj(uint16_t(board), rxQueue, 0x100, 1, data), 0);
    EXPECT_LT(VCI_TransmitObj(uint16_t(board), txQueue, 0x800, 1, data), 0);
    EXPECT_LT(VCI_TransmitObj(uint16_t(board), txQueue, 0x100, 9, data), 0);
    EXPECT_LT(VCI_TransmitObj(uint16_t(board), txQueue, 0x100, 1, nullptr), 0);
    EXPECT_EQ(VCI_TransmitObj(uint16_t(board), txQueue, 0x100, 0, nullptr), 1);
    EXPECT_LT(VCI_ReadQueStatus(uint16_t(board), rxQueue), 0);
    net->SetRefuseTransmit(true);
    EXPECT_EQ(VCI_TransmitObj(uint16_t(board), txQueue, 0x100, 1, data), 0);
}

// Four threads try 50 frames each, 200 in all, on a 120-entry queue. In manual time nothing drains
// before Advance, so exactly 120 are accepted. data[0] carries the thread and data[1] its index.
TEST_F(BoardTest, TransmitFromSeveralThreadsLosesNothing) {
    Start();
    net->SetCapture(true);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (uint8_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint8_t i = 0; i < 50; ++i)
                accepted += Transmit(Frame(0x100 + t, {t, i})) == 1;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(accepted.load(), 120);
    EXPECT_EQ(Level(), 120);
    net->Advance(1000 * kMs);
    const auto captured = net->TakeCapture();
    EXPECT_EQ(captured.size(), 120u);
    // Each thread's frames keep their order.
    int last[4] = {-1, -1, -1, -1};
    for (const auto& f : captured) {
        const int t = f.frame.data[0], i = f.frame.data[1];
        EXPECT_GT(i, last[t]);
        last[t] = i;
    }
}

// Every frame captured on the bus, the node's and the 120 injected, reaches the callback in bus
// order. The time stamp is the capture end in 100 us units.
TEST_F(BoardTest, ReceiveCallbackGetsBatchesOnTheBoardsThread) {
    net->AddNode(simtest::Device(30, 30));
    Start();
    net->SetCapture(true);
    net->Inject(kEight, 120);
    net->Advance(500 * kMs);
    const auto captured = net->TakeCapture();
    const auto objects = received.Take();
    ASSERT_EQ(objects.size(), captured.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(FrameOf(objects[i]), captured[i].frame);
        // gtest takes its arguments by reference, which a packed member cannot give, so the value
        // is copied out first.
        const uint32_t stamp = objects[i].time_stamp;  // packed: read it out first
        const uint8_t status = objects[i].status;
        EXPECT_EQ(stamp, captured[i].end / 100'000);  // 100 us units
        EXPECT_EQ(status, 0);
    }
    std::lock_guard lock(received.m);
    // No batch exceeds the 50-entry receive queue, and no call runs on the test's thread.
    for (uint16_t b : received.batches) EXPECT_LE(b, 50);
    for (auto id : received.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// While the callback holds the board the bus runs on (a stalled machine): the board keeps what its
// queue holds, marks the newest frame kept, says so once, and hands all it kept on at once, in
// batches as large as the receive queue.
TEST_F(BoardTest, BacklogGoesOnAtOnceAndItsLossesAreMarked) {
    // The first call injects 3000 frames and advances 2 s on the board's thread. Only frame 0 and
    // the first kHostRxCapacity of the backlog arrive, in order, with the overrun mark on the last
    // one kept. Every batch between the first and the last is full.
    constexpr unsigned kBacklog = 3000;
    received.firstCall = [&] {
        for (unsigned i = 1; i <= kBacklog; ++i) net->Inject(Frame(0x7C0, {uint8_t(i), uint8_t(i >> 8)}));
        net->Advance(2000 * kMs);  // on the board's thread, so nothing is handed on meanwhile
    };
    Start();
    net->Inject(Frame(0x7C0, {0, 0}));
    net->Advance(kMs);  // returns once the board has handed on everything it kept
    const auto objects = received.Take();
    ASSERT_EQ(objects.size(), 1 + sim::kHostRxCapacity);
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].data[0] | objects[i].data[1] << 8, int(i));
        EXPECT_EQ(objects[i].status, i == sim::kHostRxCapacity ? VCI_RX_OVERRUN : 0) << i;
    }
    std::lock_guard lock(received.m);
    ASSERT_GT(received.batches.size(), 2u);
    for (size_t i = 1; i + 1 < received.batches.size(); ++i) EXPECT_EQ(received.batches[i], 50) << i;
    EXPECT_EQ(received.messages, std::vector<std::string>{"simulated network: received frames lost"});
}

// In real time too: after a stall of at least 100 ms on a full bus (over 220 frames) the backlog
// comes in full batches, not at a pace of its own.
TEST_F(BoardTest, BacklogInRealTimeComesInFullBatches) {
    // Real time under background load; the first call sleeps 100 ms. The test waits up to 5 s for
    // 200 frames, then expects the largest batch after the first to be 50.
    net->SetTimeMode(sim::TimeMode::RealTime);
    net->SetBackgroundLoad(100, Frame(0x7C0, {0}));
    received.firstCall = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    Start();
    for (int i = 0; i < 5000 && received.Count() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(received.m);
    ASSERT_GE(received.objects.size(), 200u);
    EXPECT_EQ(*std::max_element(received.batches.begin() + 1, received.batches.end()), 50);
}

// The loss line: once, and again only after a second without losses.
TEST(LossNote, SaidAgainOnlyAfterAQuietSecond) {
    // The quiet second counts from the last loss: 1, 999 and 1998 each follow a loss by under a
    // second and stay silent; 3000 comes 1002 ms after 1998 and is said; 3001 and 3900 stay
    // silent.
    std::vector<int> said;
    int at = 0;
    vci::LossNote note("board", [&](const std::string& text) {
        EXPECT_EQ(text, "board: received frames lost");
        said.push_back(at);
    });
    const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    for (int ms : {0, 1, 999, 1998, 3000, 3001, 3900}) {
        at = ms;
        note.Lost(t0 + std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(said, (std::vector<int>{0, 3000}));
}

// Unthrottled under load, the test waits up to 2 s for 50 calls. Once the cancel returns, no call
// is running and the count stays put for 30 ms.
TEST_F(BoardTest, CancelReturnsWhenNoCallbackCanRun) {
    net->SetTimeMode(sim::TimeMode::Unthrottled);
    net->SetBackgroundLoad(100);
    Start();
    for (int i = 0; i < 2000 && received.calls < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(received.calls.load(), 50);
    EXPECT_EQ(VCI_CancelBoard(uint16_t(board)), 1);
    board = -1;
    EXPECT_FALSE(received.inside);
    const int calls = received.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(received.calls.load(), calls);
}

// Cancelling from the receive callback itself: that call is the last.
Received* cancelling = nullptr;
int32_t cancelBoard = -1;
// This callback counts its own calls and cancels its board on the third.
void CancelOnThirdCall(uint32_t, uint16_t, VCI_CAN_OBJ*) {
    if (++cancelling->calls == 3) VCI_CancelBoard(uint16_t(cancelBoard));
}

// No message callback is given, and the one-entry receive queue keeps calls coming. The test waits
// until the host is detached, then 20 ms more; the count stays at 3, and a second cancel is
// refused.
TEST_F(BoardTest, CancelFromTheCallback) {
    net->SetTimeMode(sim::TimeMode::Unthrottled);
    net->SetBackgroundLoad(100);
    cancelling = &received;
    cancelBoard = VCI2_PrepareBoard(VCI_BOARD_SIMULATED, 0, nullptr, 0, nullptr, CancelOnThirdCall, nullptr);
    ASSERT_GE(cancelBoard, 0);
    uint16_t tx = 0, rx = 0;
    VCI_InitCan(uint16_t(cancelBoard), 0, 0x03, 0x1C, 0);
    VCI_ConfigQueue(uint16_t(cancelBoard), 0, 0, 120, 0, 0, 0, &tx);
    VCI_ConfigQueue(uint16_t(cancelBoard), 0, 1, 1, 1, 0, 100, &rx);
    VCI_StartCan(uint16_t(cancelBoard), 0);
    for (int i = 0; i < 2000 && net->HostAttached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received.calls.load(), 3);
    EXPECT_LT(VCI_CancelBoard(uint16_t(cancelBoard)), 0);
}

// Node 30 keeps running on the network across the cancel and the new start; 0x71E is 0x700 plus
// 30.
TEST_F(BoardTest, NodesOutliveTheBoard) {
    net->AddNode(simtest::Device(30, 30));
    Start();
    net->Advance(300 * kMs);
    VCI_CancelBoard(uint16_t(board));
    board = -1;
    // Frames from the first board are discarded so only the second board's count.
    received.Take();
    Start();
    net->Advance(1000 * kMs);
    bool heartbeat = false;
    for (const auto& o : received.Take()) heartbeat |= o.id == 0x71E && o.data[0] == 5;
    EXPECT_TRUE(heartbeat);  // no boot-up: it kept running
}

}  // namespace
