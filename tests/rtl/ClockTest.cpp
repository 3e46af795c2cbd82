/*
 * Checks that an rtl::ManualClock installed by rtl::ScopedClock supplies the tick count, the
 * system time in 100 ns units and the local time, that advancing it moves tick and system time
 * together, and that the real clock answers again once the scope ends.
 */
#include "rtl/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

constexpr uint64_t kEpochDelta = 116'444'736'000'000'000ULL;  // 1601 to 1970 in 100 ns

TEST(ClockTest, AManualClockRulesWhileInstalled) {
    rtl::ManualClock clock(5000, kEpochDelta + 10'000'000ULL * 1'700'000'000);
    {
        rtl::ScopedClock scoped(clock);
        EXPECT_EQ(rtl::GetTickCount(), 5000u);
        EXPECT_EQ(rtl::GetSystemTimeAsFileTime(), kEpochDelta + 10'000'000ULL * 1'700'000'000);
        clock.Advance(250);
        EXPECT_EQ(rtl::GetTickCount(), 5250u);
        // Advance(250) adds 250 ms to the tick and 250 × 10,000 = 2,500,000 units of 100 ns to the
        // system time.
        EXPECT_EQ(rtl::GetSystemTimeAsFileTime(), kEpochDelta + 10'000'000ULL * 1'700'000'000 + 2'500'000);
    }
    // The real clock is back: its system time is today's, not the manual one.
    uint64_t now = kEpochDelta + uint64_t(std::time(nullptr)) * 10'000'000ULL;
    uint64_t real = rtl::GetSystemTimeAsFileTime();
    // Allows up to 600 s between the restored clock and std::time, in either direction.
    EXPECT_LT(real > now ? real - now : now - real, 600ULL * 10'000'000);
}

TEST(ClockTest, TheTickWraps) {
    rtl::ManualClock clock;
    rtl::ScopedClock scoped(clock);
    clock.SetTick(0xFFFFFFF0u);
    uint32_t start = rtl::GetTickCount();
    clock.Advance(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x1'00000010, of which the 32-bit tick keeps only 0x10.
    EXPECT_EQ(rtl::GetTickCount(), 0x10u);
    EXPECT_EQ(uint32_t(rtl::GetTickCount() - start), 0x20u);  // elapsed time survives the wrap
}

TEST(ClockTest, LocalTimeFollowsTheClock) {
    const time_t seconds = 1'718'000'000;  // mid June 2024
    rtl::ManualClock clock(0, kEpochDelta + uint64_t(seconds) * 10'000'000 + 1'234'567);
    rtl::ScopedClock scoped(clock);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    rtl::LocalTime t = rtl::GetLocalTime();
    EXPECT_EQ(t.year, tm.tm_year + 1900);
    EXPECT_EQ(t.month, tm.tm_mon + 1);
    EXPECT_EQ(t.day, tm.tm_mday);
    EXPECT_EQ(t.hour, tm.tm_hour);
    EXPECT_EQ(t.minute, tm.tm_min);
    EXPECT_EQ(t.second, tm.tm_sec);
    // The 1,234,567 extra units of 100 ns are 123.4567 ms, reported truncated as 123.
    EXPECT_EQ(t.millisecond, 123);
}

}  // namespace
