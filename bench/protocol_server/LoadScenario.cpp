// The bus at 100 % load of 125 kbit/s for a minute (argument: seconds) with a 1 ms poller: frames
// on the bus, frames received, overrun marks. Then with a reader that drains every 50 ms, with 8-byte
// frames, with 1-byte frames (the most frames a second) and with 1-byte frames and busy loops on all
// cores but two: how long after its end on the bus the library had decoded each frame, version
// requests answered, marked losses. Then the process stopped 300 ms five times: how soon the
// library is current again. Then the bus run faster and faster than real time (bus time paced
// against the wall clock) until the 1 ms poller meets an overrun: the highest rate the receive path
// carries without one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include "BoardWatch.h"
#include "BusSetup.h"
#include "bench/BusyLoops.h"
#include "bench/Short.h"

using namespace morvandbench;
using Clock = std::chrono::steady_clock;

namespace {

void RealTimeLoad(int seconds) {
    auto net = TwentyNodes(sim::TimeMode::RealTime);
    Installation inst(net);
    if (!inst.Start()) {
        std::printf("library did not start\n");
        std::exit(1);
    }
    net->SetCapture(true);
    net->SetBackgroundLoad(100);
    Poller poller;
    uint64_t onBus = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        onBus += net->TakeCapture().size();
    }
    net->SetBackgroundLoad(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    onBus += net->TakeCapture().size();
    poller.Stop();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("100%% load, 125 kbit/s, %d s, 1 ms poller\n", seconds);
    std::printf("  frames sent on the bus  %10llu  (%.0f frames/s)\n", (unsigned long long)onBus, onBus / secs);
    std::printf("  frames received        %10llu\n", (unsigned long long)poller.Received());
    std::printf("  overrun marks          %10llu\n", (unsigned long long)poller.Overruns());
    std::printf("  poller gap p50 / p99 / p99.9 / max  %llu / %llu / %llu / %llu us\n",
                (unsigned long long)poller.GapQuantileUs(0.5), (unsigned long long)poller.GapQuantileUs(0.99),
                (unsigned long long)poller.GapQuantileUs(0.999), (unsigned long long)poller.LongestGapUs());
    const Poller::LongGaps& g = poller.Long();
    std::printf("  gaps over %llu ms: %llu, %llu ms in all: %llu ms waiting for a CPU, %llu ms draining, "
                "%llu minor and %llu major page faults\n",
                (unsigned long long)Poller::kLongGapUs / 1000, (unsigned long long)g.count,
                (unsigned long long)g.totalUs / 1000, (unsigned long long)g.waitingForCpuUs / 1000,
                (unsigned long long)g.drainingUs / 1000, (unsigned long long)g.minorFaults,
                (unsigned long long)g.majorFaults);
}

const sim::Frame kShortest(0x7C0, {0}), kLongest(0x7C0, {0, 0, 0, 0, 0, 0, 0, 0});

// The frames others put on the bus since the last call (the library's own are not received).
size_t OnBus(sim::Network& net) {
    size_t count = 0;
    for (const sim::BusFrame& f : net.TakeCapture()) count += f.sender != sim::kSenderHost;
    return count;
}

double QuantileMs(std::vector<int64_t>& us, double q) {
    if (us.empty()) return 0;
    const size_t at = std::min(us.size() - 1, size_t(q * double(us.size())));
    std::nth_element(us.begin(), us.begin() + long(at), us.end());
    return double(us[at]) / 1e3;
}

// The bus at 100 % load with a reader that drains the ring only every 50 ms: how long after its end
// on the bus each frame was decoded, how long a version request takes from the write to its answer
// in the database, the marked losses.
void SlowReader(int seconds, const sim::Frame& pattern, unsigned busyLoops) {
    auto net = TwentyNodes(sim::TimeMode::RealTime);
    Installation inst(net);
    if (!inst.Start()) std::exit(1);
    const benchshort::BusyLoops loops(busyLoops);
    net->SetCapture(true);
    net->SetBackgroundLoad(100, pattern);
    Poller reader(std::chrono::milliseconds(50));
    boardwatch::Watch::Instance().Record(true);
    uint64_t onBus = 0, asked = 0, answered = 0;
    double longestAnswerMs = 0;
    const auto start = Clock::now();
    auto nextAsk = start + std::chrono::seconds(1);  // the nodes have booted
    Clock::time_point askedAt{};
    bool waiting = false;
    for (int pass = 1; Clock::now() - start < std::chrono::seconds(seconds); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = Clock::now();
        uint16_t state = 0;
        if (waiting && _RdDBValue(21, 18, 3, &state) && (state == 0 || state == 255)) {
            waiting = false;
            answered += state == 0;
            longestAnswerMs = std::max(longestAnswerMs, std::chrono::duration<double, std::milli>(now - askedAt).count());
        }
        if (!waiting && now >= nextAsk && _WrDBValue(21, 18, 3, 5)) {
            waiting = true;
            askedAt = now;
            nextAsk = now + std::chrono::milliseconds(200);
            ++asked;
        }
        if (pass % 200 == 0) onBus += OnBus(*net);
    }
    net->SetBackgroundLoad(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    onBus += OnBus(*net);
    reader.Stop();
    auto lags = boardwatch::LagsUs(boardwatch::Watch::Instance().Take());
    boardwatch::Watch::Instance().Record(false);
    std::printf("100%% load of %zu-byte frames, 125 kbit/s, %d s, %zu busy loops, a reader that drains every 50 ms\n",
                size_t(pattern.len), seconds, loops.Count());
    std::printf("  frame's end on the bus to decoded p50 / p99 / max  %.2f / %.2f / %.2f ms (%zu frames decoded)\n",
                QuantileMs(lags, 0.5), QuantileMs(lags, 0.99), QuantileMs(lags, 1.0), lags.size());
    std::printf("  version requests %llu, answered %llu, longest %.1f ms from the write to the answer\n",
                (unsigned long long)asked, (unsigned long long)answered, longestAnswerMs);
    std::printf("  frames on the bus %llu, read %llu, overrun marks %llu\n", (unsigned long long)onBus,
                (unsigned long long)reader.Received(), (unsigned long long)reader.Overruns());
}

// The whole process stopped 300 ms by a child (as a debugger or an overloaded machine may), the bus
// at its limit with 1-byte frames and a 1 ms poller: how soon after the process runs again the
// library has decoded everything the bus carried meanwhile (the first frame decoded within 1 ms of
// its end on the bus), and what the board lost.
void Stopped(int rounds) {
    auto net = TwentyNodes(sim::TimeMode::RealTime);
    Installation inst(net);
    if (!inst.Start()) std::exit(1);
    net->SetBackgroundLoad(100, kShortest);
    Poller poller;
    auto* resumedUs = static_cast<int64_t*>(
        mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::printf("100%% load of 1-byte frames, the process stopped 300 ms, a 1 ms poller\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int round = 0; round < rounds; ++round) {
        net->SetCapture(true);
        boardwatch::Watch::Instance().Record(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t marksBefore = poller.Overruns();
        const pid_t child = fork();
        if (child == 0) {
            kill(getppid(), SIGSTOP);
            usleep(300'000);
            *resumedUs = boardwatch::NowUs();
            kill(getppid(), SIGCONT);
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        net->SetBackgroundLoad(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t onBus = OnBus(*net);
        net->SetCapture(false);
        const auto decoded = boardwatch::Watch::Instance().Take();
        const auto lags = boardwatch::LagsUs(decoded);
        double currentMs = -1, oldestMs = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            if (decoded[i].atUs < *resumedUs) continue;
            oldestMs = std::max(oldestMs, double(lags[i]) / 1e3);
            if (lags[i] < 1000) {
                currentMs = double(decoded[i].atUs - *resumedUs) / 1e3;
                break;
            }
        }
        std::printf("  stop %d: current again %.1f ms after the process ran again (the oldest frame then %.0f ms"
                    " old); frames on the bus %zu, decoded %zu, ring overrun marks %llu\n", round + 1, currentMs,
                    oldestMs, onBus, decoded.size(), (unsigned long long)(poller.Overruns() - marksBefore));
        net->SetBackgroundLoad(100, kShortest);
    }
    boardwatch::Watch::Instance().Record(false);
    munmap(resumedUs, sizeof(int64_t));
}

struct Step {
    double rate;
    uint64_t received, overruns, gapUs;
};

// Bus time runs `speed` times faster than the wall clock for `seconds`.
Step Paced(double speed, double seconds) {
    auto net = TwentyNodes(sim::TimeMode::Manual);
    Installation inst(net);
    if (!inst.Start()) std::exit(1);
    net->SetBackgroundLoad(100);
    Poller poller;
    const auto start = Clock::now();
    sim::Time busDone = 0;
    for (;;) {
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (wall >= seconds) break;
        const auto target = static_cast<sim::Time>(wall * speed * 1e9);
        if (target > busDone) {
            net->Advance(target - busDone);
            busDone = target;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    poller.Stop();
    return {poller.Received() / wall, poller.Received(), poller.Overruns(), poller.LongestGapUs()};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = benchshort::Seconds(argc, argv, 60, 3);
    RealTimeLoad(seconds);
    const unsigned cores = std::thread::hardware_concurrency();
    SlowReader(seconds, kLongest, 0);
    SlowReader(seconds, kShortest, 0);
    SlowReader(seconds, kShortest, cores > 2 ? cores - 2 : 0);
    Stopped(benchshort::Short() ? 1 : 5);

    std::printf("faster than real time, 100%% load, 1 ms poller (%.1f s per step)\n", benchshort::Short() ? 0.2 : 2.0);
    std::printf("  %8s %12s %12s %10s %16s\n", "speed", "frames/s", "received", "overruns", "longest gap us");
    double best = 0;
    int failures = 0;
    const double step = benchshort::Short() ? 0.2 : 2.0;
    for (double speed : {1.0, 2.0, 4.0, 8.0, 10.0, 11.0, 12.0, 14.0, 16.0, 20.0, 24.0, 32.0, 48.0, 64.0}) {
        const Step s = Paced(speed, step);
        std::printf("  %7.0fx %12.0f %12llu %10llu %16llu\n", speed, s.rate, (unsigned long long)s.received,
                    (unsigned long long)s.overruns, (unsigned long long)s.gapUs);
        if (s.overruns == 0 && s.rate > best) best = s.rate;
        if (s.overruns != 0 && ++failures == 2) break;
    }
    std::printf("highest rate without overrun: %.0f frames/s\n", best);
    return 0;
}
