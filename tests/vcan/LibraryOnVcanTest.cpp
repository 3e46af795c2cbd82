// The protocol library on vcan0 through a registry line "socketcan 0 vcan0", with can-utils as the
// other nodes: heartbeats, status and analog frames in, parameter writes out, a flood, the interface
// taken down and up, and a registry naming an interface that does not exist. Runs inside the test
// machine of run.sh, where vcan0 exists and may be taken down.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "Morvand.h"
#include "logserver/Pelkin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

int16_t Read(uint8_t node, uint8_t index, uint8_t kind = 3) {
    uint16_t v = 0xBEEF;
    EXPECT_TRUE(_RdDBValue(node, index, kind, &v));
    return int16_t(v);
}

// A node's presence and operational bits, in node 127's words.
bool Bit(uint8_t firstIndex, uint8_t n) {
    return (Read(127, uint8_t(firstIndex + (n - 21) / 16)) >> ((n - 21) % 16)) & 1;
}
bool Present(uint8_t n) { return Bit(5, n); }
bool Operational(uint8_t n) { return Bit(12, n); }

// candump's first frame with the identifier, as "228#96000008000000"; "" after 3 s of silence.
std::future<std::string> Candump(unsigned id) {
    return std::async(std::launch::async, [id] {
        char command[64];
        std::snprintf(command, sizeof command, "candump -L -n 1 -T 3000 vcan0,%03X:7FF", id);
        FILE* dump = popen(command, "r");
        char line[128] = {};
        const bool got = dump && std::fgets(line, sizeof line, dump);
        if (dump) pclose(dump);
        std::string frame = got ? line : "";
        frame.erase(0, frame.rfind(' ') + 1);
        while (!frame.empty() && frame.back() == '\n') frame.pop_back();
        return frame;
    });
}

// The frame a write makes, as candump shows it. candump needs a moment to listen: the write is
// repeated until it has seen one.
std::string WrittenFrame(unsigned id, uint8_t node, uint8_t index, int16_t value) {
    auto dump = Candump(id);
    for (int i = 0; i < 15 && dump.wait_for(200ms) != std::future_status::ready; ++i)
        EXPECT_TRUE(_WrDBValue(node, index, 3, value));
    return dump.get();
}

class Vcan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::create_directories(root);
        std::ofstream(root / "Morvand.ini") << "[General]\r\ntopSpeed=1\r\n";
        std::ofstream(root / "vcan0.reg") << "socketcan 0 vcan0\n";
        std::ofstream(root / "vcan9.reg") << "socketcan 0 vcan9\n";
        fs::current_path(root);
    }
    void SetUp() override {
        fs::remove(root / "LOG.log");
        _PELKINCreate(root.c_str(), "LOG", 0);
        Registry("vcan0.reg");
    }
    void TearDown() override {
        _DestroyCANThread();
        _PELKINEnd();
        _PELKINDestroy();
    }
    static void Registry(const char* file) { setenv("XAT11REG_FILE", (root / file).c_str(), 1); }
    static void Start() {
        ASSERT_EQ(_CreateCANThread(".//Morvand"), 0);
        Drain();
    }
    static void Drain() {
        TRxMsg msg;
        while (_GetRxMsg(&msg)) {}
    }
    static std::string Log() {
        std::stringstream text;
        text << std::ifstream(root / "LOG.log").rdbuf();
        return text.str();
    }
    static bool Logged(const std::string& line) {
        return Eventually([&] { return Log().find(line) != std::string::npos; });
    }
    static inline const fs::path root = "/tmp/vcan";
};

TEST_F(Vcan, HeartbeatsMakeNodesPresentUntilTheyStop) {
    Start();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Sh("cansend vcan0 71E#05 && cansend vcan0 71F#7F"));  // 30 operational, 31 pre-operational
    ASSERT_TRUE(Eventually([] { return Present(30) && Operational(30) && Present(31) && !Operational(31); }));
    std::this_thread::sleep_until(sent + 2500ms);
    EXPECT_TRUE(Present(30) && Present(31));
    EXPECT_TRUE(Eventually([] { return !Present(30) && !Operational(30) && !Present(31); }, 2s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 3000ms);
}

struct Decoded {
    int entry;  // of the node database, for the message
    uint8_t kind, index;
    int16_t value;
};

// Node 30's status frame 19E#157F527063A781C8 and analog frame 29E#FF7F004000803412.
const Decoded kDecoded[] = {
    {1, 3, 14, 21}, {3, 3, 1, -1},  {4, 3, 21, 5},   {5, 3, 22, 2},  {6, 3, 2, -1},     {7, 3, 3, 0},
    {8, 3, 4, 3},   {9, 3, 5, 3},   {26, 3, 13, 10}, {10, 3, 20, 7}, {19, 3, 11, 1},    {12, 3, 23, 1},
    {14, 3, 6, 0},  {25, 3, 12, 200}, {21, 2, 5, -1}, {22, 2, 6, -16384}, {23, 2, 7, 0}, {24, 2, 4, 0x1234},
};

TEST_F(Vcan, StatusAndAnalogFramesDecode) {
    Start();
    ASSERT_TRUE(Sh("cansend vcan0 19E#157F527063A781C8 && cansend vcan0 29E#FF7F004000803412"));
    ASSERT_TRUE(Eventually([] { return Read(30, 4, 2) == 0x1234; }));  // the analog frame, sent last
    for (const Decoded& d : kDecoded) EXPECT_EQ(Read(30, d.index, d.kind), d.value) << "entry " << d.entry;
}

TEST_F(Vcan, ParameterWritesGoOutAsTheirFrames) {
    Start();
    EXPECT_EQ(WrittenFrame(0x228, 40, 1, 22), "228#96000008000000");      // set-point: command frame
    EXPECT_EQ(WrittenFrame(0x628, 40, 24, 30), "628#2F0620011E000000");  // parameter: SDO download
}

// cangen at its highest rate while nobody reads: the ring keeps 19 frames and marks the newest one.
TEST_F(Vcan, FloodFillsTheRingAndTheLibraryGoesOn) {
    Start();
    Sh("timeout 10 cangen vcan0 -g 0 -i");
    TRxMsg kept[20];
    int n = 0;
    while (n < 20 && _GetRxMsg(&kept[n])) ++n;
    ASSERT_EQ(n, 19);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(kept[i].Status, i == 18 ? MORVAND_RX_OVERRUN : 0) << i;
        EXPECT_EQ(kept[i].Spare[0] | kept[i].Spare[1], 0);
    }
    ASSERT_TRUE(Sh("cansend vcan0 720#05"));
    EXPECT_TRUE(Eventually([] { return Present(32); }));
    EXPECT_EQ(WrittenFrame(0x228, 40, 1, 23), "228#97000008000000");
}

// The system's receive buffer for sockets made while this lives (the library's among them).
class SocketBuffers {
public:
    explicit SocketBuffers(int bytes) {
        std::getline(std::ifstream(kPath), saved_);
        std::ofstream(kPath) << bytes;
    }
    ~SocketBuffers() { std::ofstream(kPath) << saved_; }

private:
    static constexpr const char* kPath = "/proc/sys/net/core/rmem_default";
    std::string saved_;
};

// cangen at its highest rate into a socket buffer of a few frames: the kernel drops many, and a
// reader that keeps draining sees each gap in cangen's counter marked on the frame before it. The
// board says so in the log.
TEST_F(Vcan, FramesTheKernelDroppedAreMarked) {
    {
        const SocketBuffers few(8192);
        Start();
    }
    auto flood = std::async(std::launch::async, [] { return Sh("cangen vcan0 -g 0 -I 7A5 -L 8 -D i -n 20000"); });
    std::vector<TRxMsg> got;
    auto drain = [&] {
        for (TRxMsg m; _GetRxMsg(&m);)
            if (m.Id == 0x7A5) got.push_back(m);
    };
    while (flood.wait_for(1ms) != std::future_status::ready) drain();
    std::this_thread::sleep_for(100ms);
    drain();
    EXPECT_TRUE(flood.get());
    ASSERT_GT(got.size(), 1u);
    auto counter = [](const TRxMsg& m) {
        uint64_t c = 0;
        for (int i = 7; i >= 0; --i) c = c << 8 | m.Data[i];
        return c;
    };
    size_t gaps = 0;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        const bool gap = counter(got[i + 1]) != counter(got[i]) + 1;
        gaps += gap;
        EXPECT_EQ(got[i].Status, gap ? MORVAND_RX_OVERRUN : 0) << "frame " << counter(got[i]);
    }
    EXPECT_GT(gaps, 0u) << got.size() << " frames came through";
    EXPECT_TRUE(Logged("Message: [vcan0: received frames lost]"));
}

// The process's CAN sockets; the one a start adds is the library's.
std::set<int> CanSockets() {
    std::set<int> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int domain = 0;
        socklen_t length = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_CAN) sockets.insert(fd);
    }
    return sockets;
}

uint32_t KernelDrops(int socket) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info, &length), 0);
    return info[SK_MEMINFO_DROPS];
}

// A socket of the test's own on vcan0, taking only `id` when given.
int Socket(canid_t id = 0) {
    const int s = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (id) {
        const can_filter only{id, CAN_SFF_MASK};
        setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, &only, sizeof only);
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = int(if_nametoindex("vcan0"));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return s;
}

void Send(int socket, canid_t id, std::initializer_list<uint8_t> data) {
    can_frame f{};
    f.can_id = id;
    f.can_dlc = uint8_t(data.size());
    std::copy(data.begin(), data.end(), f.data);
    EXPECT_EQ(write(socket, &f, sizeof f), ssize_t(sizeof f));
}

// A full 125 kbit/s bus of 1-byte frames (2,272 a second, paced by the clock) for 20 s beside node
// 40, which beats every second and acknowledges parameter writes, with the ring drained every 4 ms:
// the node never drops out, every write it acknowledged reads back as written, and the library's
// socket loses no more frames than a plain socket beside it that only reads. Every thread of the
// test and the library runs on one CPU, so that the machine's own stalls count for both sockets
// alike (a stalled CPU of two would hold only the readers that happen to be on it). Both sockets
// keep 1 MiB, over half a second of the bus: which of two readers the emulated CPU lets wait a
// while does not decide, a reader slower than the bus still loses thousands.
TEST_F(Vcan, AFullBusOfShortFramesHidesNothingANodeSays) {
    using Clock = std::chrono::steady_clock;
    cpu_set_t cpus, one;
    sched_getaffinity(0, sizeof cpus, &cpus);
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // inherited by the threads started below
    const auto others = CanSockets();
    std::optional<SocketBuffers> large(std::in_place, 1 << 20);
    Start();
    const int plain = Socket();
    large.reset();
    std::set<int> library;
    for (int s : CanSockets())
        if (!others.count(s) && s != plain) library.insert(s);
    ASSERT_EQ(library.size(), 1u);
    const int flood = Socket(), node = Socket(0x628);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread reader([&] {
        pollfd p{plain, POLLIN, 0};
        can_frame f{};
        while (!stop)
            if (poll(&p, 1, 100) > 0) recv(plain, &f, sizeof f, MSG_DONTWAIT);
    });
    std::thread sender([&] {
        const auto start = Clock::now();
        for (uint64_t i = 0; !stop; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 2272));
            Send(flood, 0x7C0, {uint8_t(i)});
            sent = i + 1;
        }
    });
    std::thread fancoil([&] {
        pollfd p{node, POLLIN, 0};
        auto beat = Clock::now();
        Send(node, 0x728, {5});
        while (!stop) {
            can_frame request{};
            if (poll(&p, 1, 10) > 0 && read(node, &request, sizeof request) == ssize_t(sizeof request) &&
                (request.data[0] & 0xE0) == 0x20)
                Send(node, 0x5A8, {0x60, request.data[1], request.data[2], request.data[3], 0, 0, 0, 0});
            if (Clock::now() - beat >= 1s) {
                beat += 1s;
                Send(node, 0x728, {5});
            }
        }
    });
    unsigned absences = 0, writes = 0, notTaken = 0;
    uint64_t drained = 0, marks = 0;
    bool seen = false;
    int16_t written = 0;
    std::vector<double> roundTrips;  // ms from a write to its value read back
    const auto start = Clock::now(), end = start + 20s;
    auto writeAt = start;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(4ms);
        for (TRxMsg m; _GetRxMsg(&m); ++drained) marks += (m.Status & MORVAND_RX_OVERRUN) != 0;
        const bool present = Present(40);
        absences += seen && !present;
        seen |= present;
        const auto now = Clock::now();
        if (written && Read(40, 24) == written) {
            roundTrips.push_back(std::chrono::duration<double, std::milli>(now - writeAt).count());
            written = 0;  // taken
        } else if (written && now > writeAt + 1600ms) {
            ++notTaken;
            written = 0;
        }
        if (!written && now >= writeAt + 2s) {
            written = int16_t(10 + writes++ % 100);
            writeAt = now;
            EXPECT_TRUE(_WrDBValue(40, 24, 3, written));
        }
    }
    stop = true;
    for (std::thread* t : {&reader, &sender, &fancoil}) t->join();
    sched_setaffinity(0, sizeof cpus, &cpus);
    const uint32_t libraryDrops = KernelDrops(*library.begin()), plainDrops = KernelDrops(plain);
    std::sort(roundTrips.begin(), roundTrips.end());
    std::printf("FIGURES: %.1f s, %llu frames sent, dropped by the kernel: library %u, plain socket %u; "
                "ring: %llu frames drained, %llu marks; writes %u, not taken %u, read back after median %.0f "
                "max %.0f ms; absences %u\n",
                std::chrono::duration<double>(Clock::now() - start).count(), (unsigned long long)sent.load(),
                libraryDrops, plainDrops, (unsigned long long)drained, (unsigned long long)marks, writes, notTaken,
                roundTrips.empty() ? 0.0 : roundTrips[roundTrips.size() / 2],
                roundTrips.empty() ? 0.0 : roundTrips.back(), absences);
    for (int s : {plain, flood, node}) close(s);
    EXPECT_TRUE(seen);
    EXPECT_EQ(absences, 0u);
    EXPECT_GE(writes, 8u);
    EXPECT_EQ(notTaken, 0u);
    EXPECT_LE(libraryDrops, plainDrops);
}

// Down: one log line, nothing is queued; up: one log line, frames flow both ways again.
struct Outage {
    const char* name;
    bool whileRunning;  // else before the library starts
    const char* down;
    uint8_t node;  // a node whose heartbeat shows frames coming in again
};

const Outage kOutages[] = {
    {"WhileRunning", true, "ip link set vcan0 down", 33},
    {"AtStart", false, "ip link set vcan0 down", 34},
    {"Replugged", true, "ip link del vcan0 && ip link add dev vcan0 type vcan", 35},
};

class InterfaceDown : public Vcan, public ::testing::WithParamInterface<Outage> {
protected:
    void TearDown() override {
        Sh("ip link add dev vcan0 type vcan 2>/dev/null; ip link set vcan0 up");
        Vcan::TearDown();
    }
};

TEST_P(InterfaceDown, ThenUp) {
    const Outage& o = GetParam();
    if (o.whileRunning) Start();
    ASSERT_TRUE(Sh(o.down));
    if (!o.whileRunning) Start();
    EXPECT_TRUE(Logged("Message: [vcan0: interface down]"));
    EXPECT_FALSE(_SendErase());
    ASSERT_TRUE(Sh("ip link set vcan0 up"));
    EXPECT_TRUE(Logged("Message: [vcan0: interface up]"));
    char heartbeat[40];
    std::snprintf(heartbeat, sizeof heartbeat, "cansend vcan0 %03X#05", 0x700 + o.node);
    ASSERT_TRUE(Sh(heartbeat));
    EXPECT_TRUE(Eventually([&] { return Present(o.node); }));
    EXPECT_EQ(WrittenFrame(0x228, 40, 1, 25), "228#99000008000000");
}

INSTANTIATE_TEST_SUITE_P(Vcan, InterfaceDown, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vcan, MissingInterfaceIsNamedInTheLog) {
    Registry("vcan9.reg");
    EXPECT_EQ(_CreateCANThread(".//Morvand"), 3);
    EXPECT_TRUE(Logged("vcan9: no such interface"));
    EXPECT_TRUE(Logged("MORVAND Protocol USB-CAN Not Initialized"));
}

}  // namespace
