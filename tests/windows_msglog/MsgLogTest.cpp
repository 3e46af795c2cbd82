// The message log driven as the user drives it: the capture states with their labels, colours and
// buttons, the display raw and decoded, paging, saving, clearing, the way back to the menu, and
// the frames of the simulated network reaching the window through the library and the poller.
#include <time.h>

#include <QImage>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

#include "Fancoil.h"
#include "LogFixture.h"

using namespace forms;

namespace {

// TColor holds red in its low byte. The screenshot test confirms it: kRed shows as QColor(255, 0,
// 0) on the STOP label.
constexpr TColor kGreen = 0x00FF00, kYellow = 0x00FFFF, kRed = 0x0000FF;

// Enabled buttons, in the order start, stop, suspend, save, clear, up, down, up end, down end.
std::string Buttons(const TMsgUIForm& log) {
    // Builds one character per button, '1' when enabled, so a whole button state is checked in a
    // single comparison.
    std::string s;
    for (const TButton* b : {&log.BStart, &log.BStop, &log.BSuspend, &log.BSave, &log.BClear, &log.BUp, &log.BDown,
                             &log.BUpEnd, &log.BDwEnd})
        s += b->Enabled() ? '1' : '0';
    return s;
}

}  // namespace

// Put(7) fills slots 1 to 7 before the window opens. Opening in STOP anchors the ring at write
// index 7 and puts ShownIndex there, but the memo stays empty until a paging key is pressed.
TEST_F(LogTest, OpensInStopWithAnEmptyMemoAndTheFramesOfStartUpKept) {
    Put(7);
    TMsgUIForm& log = Open();
    EXPECT_EQ(app->ActiveForm(), &log);
    EXPECT_FALSE(MenuForm->Visible());
    EXPECT_EQ(log.Caption(), "TELVX - MESSAGE LOG");
    EXPECT_EQ(log.LState.Caption(), "STOP");
    EXPECT_EQ(log.LState.Color(), kRed);
    EXPECT_EQ(Buttons(log), "100000000");
    EXPECT_TRUE(log.BMenu.Enabled() && log.BExpand.Enabled() && log.BLegend.Enabled());
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    EXPECT_TRUE(RxMsgRing.Stopped());
    EXPECT_EQ(RxMsgRing.Anchor(), 7);
    EXPECT_EQ(log.ShownIndex, 7);
    EXPECT_EQ(log.WindowLines, 23) << "482 px of memo at 20 px a line";
    ASSERT_EQ(RefreshList->size(), 2u);
    EXPECT_EQ((*RefreshList)[1].Data, &log);

    // A stopped ring drops new frames, so the write index stays at 7.
    Put(3);
    EXPECT_EQ(RxMsgRing.WriteIndex(), 7) << "stopped: frames are dropped";
    // F12 shows the page ending at the anchor. Its top is 7 − 22, which wraps through the 10000
    // slots to 9985.
    Press(VK_F12);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines.back(), Raw(7));
    EXPECT_EQ(lines.front(), Raw(9985));
    EXPECT_NE(lines.back().find("Id: 107"), std::string::npos);
}

// The command to apply, and the label, colour, ring flags and button string it should leave.
struct StateCase {
    const char* name;
    std::function<void(TMsgUIForm&)> command;
    const char* label;
    TColor colour;
    bool suspended, stopped;
    const char* buttons;
};

class LogStateTest : public LogTest, public ::testing::WithParamInterface<StateCase> {};

// The first 100 frames are dropped in STOP. RunLog then starts the capture, so the next 40 frames
// fill slots 1 to 40 before the command.
TEST_P(LogStateTest, CommandSetsLabelColourButtonsAndCapture) {
    const StateCase& c = GetParam();
    TMsgUIForm& log = Open();
    Put(100);  // dropped: the window opens in STOP
    log.RunLog();
    Put(40);
    c.command(log);
    app->ProcessMessages();
    EXPECT_EQ(log.LState.Caption(), c.label);
    EXPECT_EQ(log.LState.Color(), c.colour);
    EXPECT_EQ(RxMsgRing.Suspended(), c.suspended);
    EXPECT_EQ(RxMsgRing.Stopped(), c.stopped);
    EXPECT_EQ(Buttons(log), c.buttons);
    EXPECT_TRUE(log.BMenu.Enabled() && log.BExpand.Enabled() && log.BLegend.Enabled());
    // Suspend puts the anchor 5000 slots ahead of the write index: 40 + 5000 = 5040. Stop puts it
    // on the write index itself, 40.
    if (c.suspended) {
        EXPECT_EQ(RxMsgRing.Anchor(), 5040);
    }
    if (c.stopped) {
        EXPECT_EQ(RxMsgRing.Anchor(), 40);
    }
}

void Key(TMsgUIForm& log, uint16_t key) { drive::PressKey(log, key); }

// In RUN only stop and suspend are enabled. SUSP enables start, stop, up and down. STOP enables
// everything except stop and suspend. The last two cases show that the last command alone decides
// the state.
INSTANTIATE_TEST_SUITE_P(
    States, LogStateTest,
    ::testing::Values(StateCase{"F1", [](TMsgUIForm& l) { Key(l, VK_F1); }, "RUN", kGreen, false, false, "011000000"},
                      StateCase{"BStartWhileDisabled", [](TMsgUIForm& l) { l.BStart.Click(); }, "RUN", kGreen, false,
                                false, "011000000"},
                      StateCase{"F3", [](TMsgUIForm& l) { Key(l, VK_F3); }, "SUSP", kYellow, true, false, "110001100"},
                      StateCase{"BSuspend", [](TMsgUIForm& l) { l.BSuspend.Click(); }, "SUSP", kYellow, true, false,
                                "110001100"},
                      StateCase{"F2", [](TMsgUIForm& l) { Key(l, VK_F2); }, "STOP", kRed, false, true, "100111111"},
                      StateCase{"BStop", [](TMsgUIForm& l) { l.BStop.Click(); }, "STOP", kRed, false, true,
                                "100111111"},
                      StateCase{"SuspendThenF2", [](TMsgUIForm& l) { Key(l, VK_F3), Key(l, VK_F2); }, "STOP", kRed,
                                false, true, "100111111"},
                      StateCase{"StopThenF3", [](TMsgUIForm& l) { Key(l, VK_F2), Key(l, VK_F3); }, "SUSP", kYellow,
                                true, false, "110001100"}),
    [](const auto& info) { return std::string(info.param.name); });

// A client height of 578 leaves a 460 px memo and 22 lines. After 30 frames the refresh shows
// slots 9 to 30. Three more frames move the window to 12–33, dropping lines off the top.
TEST_F(LogTest, RunAppendsTheNewRecordsAtEachRefreshKeepingTheWindowLines) {
    TMsgUIForm& log = Open();
    log.SetClientSize(900, 578);
    app->ProcessMessages();
    ASSERT_EQ(log.WindowLines, 22);
    Press(VK_F1);
    Put(30);
    Tick();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines.front(), Raw(9));
    EXPECT_EQ(lines.back(), Raw(30));
    EXPECT_EQ(log.ShownIndex, 30);
    Put(3);
    Tick();
    lines = Lines();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines.front(), Raw(12));
    EXPECT_EQ(lines.back(), Raw(33));
}

// While the menu is in front, the refresh fills neither the memo nor TimeShown. The legend opened
// by F9 leaves the log active, so the refresh works again.
TEST_F(LogTest, RefreshWorksOnlyWhileTheLogOrTheLegendIsActive) {
    TMsgUIForm& log = Open();
    Press(VK_F1);
    Put(5);
    drive::Activate(*MenuForm);
    Tick();
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    EXPECT_TRUE(log.TimeShown.empty());

    drive::Activate(log);
    Press(VK_F9);
    ASSERT_TRUE(LegendForm->Visible());
    ASSERT_EQ(app->ActiveForm(), &log) << "the legend leaves the log in front";
    Tick();
    EXPECT_EQ(log.TimeShown, TimeText.Get());
    ASSERT_EQ(log.MSGWin.LineCount(), 5);
    EXPECT_EQ(Lines().back(), Raw(5));

    // Back in front after a while: everything captured meanwhile, trimmed to the window.
    drive::Activate(*MenuForm);
    // 12000 frames arrive while the menu is in front. On return, one refresh shows a full 23-line
    // page ending at the write index.
    Put(12000);
    Tick();
    EXPECT_EQ(log.MSGWin.LineCount(), 5);
    drive::Activate(log);
    Tick();
    EXPECT_EQ(log.MSGWin.LineCount(), 23);
    EXPECT_EQ(Lines().back(), Raw(RxMsgRing.WriteIndex()));
}

TEST_F(LogTest, DecodedLinesTakeTheirLineBreakAndExpandRedrawsThePageInTheOtherForm) {
    // Slots 1 to 3 get a status frame, a heartbeat and a frame that has no decoding.
    RxMsgRing.Capture(Msg(0x1A8, {1, 21, 0, 1, 3, 0xF3, 0, 0}, 100));  // status of node 40
    RxMsgRing.Capture(Msg(0x728, {5}, 350));                           // heartbeat
    RxMsgRing.Capture(Msg(0x4A8, {1, 2}, 400));                        // not decoded
    TMsgUIForm& log = Open();
    Press(VK_F12);
    EXPECT_EQ(Lines().back(), Raw(3));

    Press(VK_F8);
    EXPECT_EQ(log.Expanded, 1);
    std::string status, heartbeat, unused;
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 1, status));
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 2, heartbeat));
    ASSERT_FALSE(DecodeMsg(RxMsgRing, 3, unused));
    EXPECT_NE(heartbeat.find("HBT OPERATIONAL"), std::string::npos);
    const std::vector<std::string> statusLines = Split(status);
    ASSERT_EQ(statusLines.size(), 2u);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 23u) << "the status line's second line pushed one more off the top";
    EXPECT_EQ(lines[19], statusLines[0]);
    EXPECT_EQ(lines[20], statusLines[1]);
    EXPECT_EQ(lines[21], heartbeat);
    EXPECT_EQ(lines[22], Raw(3));
    EXPECT_EQ(log.MSGWin.DisplayLineCount(), 23) << "no line wraps";

    // A second F8 redraws the same page raw without touching the capture state.
    Press(VK_F8);
    lines = Lines();
    EXPECT_EQ(lines[20], Raw(1));
    EXPECT_EQ(lines[21], Raw(2));
    EXPECT_TRUE(RxMsgRing.Stopped()) << "expand does not change the state";
}

// 9000 frames are captured, then F3 puts the anchor at (9000 + 5000) mod 10000 = 4000. After 4999
// more frames the write index is 3999. The next frame reaches 4000 and stops the ring, and the one
// after is dropped.
TEST_F(LogTest, SuspendedCaptureStopsItselfAtTheAnchorAndTheWindowShowsStop) {
    TMsgUIForm& log = Open();
    Press(VK_F1);
    Put(9000);
    Tick();
    Press(VK_F3);
    EXPECT_EQ(RxMsgRing.Anchor(), 4000);
    const std::vector<std::string> frozen = Lines();
    Put(4999);
    Tick();
    EXPECT_TRUE(RxMsgRing.Suspended());
    EXPECT_EQ(Lines(), frozen) << "nothing is appended while suspended";
    Put(2);
    EXPECT_TRUE(RxMsgRing.Stopped());
    EXPECT_EQ(RxMsgRing.WriteIndex(), 4000);
    EXPECT_EQ(log.LState.Caption(), "SUSP") << "the label changes on the window's own thread";
    // The label only changes at a pass. The pass with the menu in front still sets STOP, red and
    // the STOP buttons, while the memo keeps its frozen lines.
    drive::Activate(*MenuForm);
    Tick();
    EXPECT_EQ(log.LState.Caption(), "STOP");
    EXPECT_EQ(log.LState.Color(), kRed);
    EXPECT_EQ(Buttons(log), "100111111");
    EXPECT_EQ(RxMsgRing.Anchor(), 4000);
    EXPECT_EQ(Lines(), frozen);
}

// RUN shows frames 1 to 10 at a pass. F2 appends 11 to 15 at once and anchors at 15, after which
// frames are dropped. F1 then clears the memo, so the new capture shows from slot 16.
TEST_F(LogTest, StopShowsWhatRunCapturedAndWhatSuspendCapturedOnlyOnRequest) {
    TMsgUIForm& log = Open();
    Press(VK_F1);
    Put(10);
    Tick();
    Put(5);
    Press(VK_F2);
    EXPECT_EQ(Lines().back(), Raw(15)) << "the rest is shown at the stop";
    EXPECT_EQ(RxMsgRing.Anchor(), 15);
    Put(3);
    EXPECT_EQ(RxMsgRing.WriteIndex(), 15);

    Press(VK_F1);
    EXPECT_EQ(log.MSGWin.LineCount(), 0) << "run after stop starts afresh";
    Put(20);
    Tick();
    EXPECT_EQ(Lines().front(), Raw(16));
    // Frames 36 to 55 come in while suspended. BStop anchors at 55 but leaves the display at 35
    // until F12.
    Press(VK_F3);
    Put(20);
    log.BStop.Click();
    EXPECT_EQ(RxMsgRing.Anchor(), 55) << "the last captured frame";
    EXPECT_EQ(Lines().back(), Raw(35)) << "display unchanged";
    Press(VK_F12);
    EXPECT_EQ(Lines().back(), Raw(55));

    // STOP and stop again after paging: the records from the page bottom on are appended.
    Press(VK_PRIOR);
    ASSERT_EQ(log.ShownIndex, 45);
    log.BStop.Click();
    EXPECT_EQ(log.ShownIndex, 45) << "the button is disabled in STOP";
    Press(VK_F2);
    EXPECT_EQ(log.ShownIndex, 55);
    EXPECT_EQ(Lines().back(), Raw(55));
    EXPECT_EQ(Lines()[Lines().size() - 11], Raw(45));
}

// From 985, one step of ten reaches 995, because 995 is not past the anchor 1000. From 995 a
// further ten would pass it, so each press moves by one until 1000. There DownAllowed drops to 0
// and the page shows 978 to 1000.
TEST_F(LogTest, PagingDownStepsByTenThenByOneAndEndsAtTheAnchor) {
    Put(1000);
    TMsgUIForm& log = Open();
    log.ShownIndex = 985;
    std::vector<int> bottoms;
    for (int i = 0; i < 8; ++i) {
        Press(VK_NEXT);
        bottoms.push_back(log.ShownIndex);
    }
    EXPECT_EQ(bottoms, (std::vector<int>{995, 996, 997, 998, 999, 1000, 1000, 1000}));
    EXPECT_EQ(log.DownAllowed, 0);
    EXPECT_EQ(Lines().back(), Raw(1000));
    EXPECT_EQ(Lines().front(), Raw(978));

    // Once down paging is no longer allowed, NEXT draws nothing, even into an emptied memo.
    log.MSGWin.Clear();
    Press(VK_NEXT);
    EXPECT_EQ(log.MSGWin.LineCount(), 0) << "no longer allowed: nothing shown";
    // PRIOR from 1000 gives 990 and allows paging down again.
    Press(VK_PRIOR);
    EXPECT_EQ(log.ShownIndex, 990);
    EXPECT_EQ(log.DownAllowed, 1);
    drive::Activate(*MenuForm);
    log.DownAllowed = 0;
    drive::Activate(log);
    EXPECT_EQ(log.DownAllowed, 1) << "activation allows paging again";
    // The log opened without a state command, which left its buttons disabled, so BDown does
    // nothing while the key still works.
    log.BDown.Click();
    EXPECT_EQ(log.ShownIndex, 990) << "the buttons wait for the first state command";
    Press(VK_NEXT);
    EXPECT_EQ(log.ShownIndex, 991);
}

// 9999 frames fill slots 1 to 9999 and leave slot 0 empty, so F11 starts the page at slot 1. One
// PRIOR reaches slot 0, the slot after anchor 9999. The next PRIOR finds nothing older and clears
// UpAllowed.
TEST_F(LogTest, PagingUpEndsWithTheSlotAfterTheAnchorAtTheTop) {
    Put(9999);
    TMsgUIForm& log = Open();
    ASSERT_EQ(RxMsgRing.Anchor(), 9999);
    Press(VK_F11);
    EXPECT_EQ(log.ShownIndex, 23);
    EXPECT_EQ(Lines().front(), Raw(1));
    Press(VK_PRIOR);
    EXPECT_EQ(Lines().front(), Raw(0));
    EXPECT_EQ(log.UpAllowed, 1);
    Press(VK_PRIOR);
    EXPECT_EQ(Lines().front(), Raw(0));
    EXPECT_EQ(log.UpAllowed, 0);
    log.BUp.Click();
    EXPECT_EQ(Lines().front(), Raw(0));
    EXPECT_EQ(log.ShownIndex, 22);

    // From further down: steps of ten, then single ones.
    log.UpAllowed = 1;
    log.ShownIndex = 60;
    std::vector<int> tops;
    for (int i = 0; i < 6; ++i) {
        Press(VK_PRIOR);
        tops.push_back(log.ShownIndex - 22);
    }
    EXPECT_EQ(tops, (std::vector<int>{28, 18, 8, 7, 6, 5}));
}

// In RUN neither paging key moves ShownIndex or draws, but page down still sets UpAllowed.
TEST_F(LogTest, PagingActsOnlyInSuspendOrStop) {
    Put(100);
    TMsgUIForm& log = Open();
    Press(VK_F1);
    log.ShownIndex = 50;
    log.UpAllowed = 0;
    Press(VK_NEXT);
    Press(VK_PRIOR);
    EXPECT_EQ(log.ShownIndex, 50);
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    EXPECT_EQ(log.UpAllowed, 1) << "page down allows page up in any case";
}

struct OldestCase {
    const char* name;
    std::function<void()> fill;
    uint16_t first;
};

class LogOldestTest : public LogTest, public ::testing::WithParamInterface<OldestCase> {};

// After RUN and STOP, F11 shows a 23-line page from the oldest slot. The bottom is that slot + 22
// mod 10000, and paging down is allowed.
TEST_P(LogOldestTest, OldestPageStartsAtSlotOneUntilTheRingWraps) {
    TMsgUIForm& log = Open();
    Press(VK_F1);
    GetParam().fill();
    Press(VK_F2);
    Press(VK_F11);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines.front(), Raw(GetParam().first));
    EXPECT_EQ(log.ShownIndex, (GetParam().first + 22) % 10000);
    EXPECT_EQ(log.DownAllowed, 1);
}

// 10005 frames go to slots 1 to 9999, then 0, then 1 to 5. The anchor is therefore 5 and the
// oldest slot 6. With Id 0 written into slot 0, the page starts at slot 1 as if the ring had never
// wrapped.
INSTANTIATE_TEST_SUITE_P(
    Oldest, LogOldestTest,
    ::testing::Values(OldestCase{"FewFrames", [] { RxMsgRing.Capture(Msg(0x101, {1})); }, 1},
                      OldestCase{"Wrapped",
                                 [] {
                                     for (int i = 0; i < 10005; ++i) RxMsgRing.Capture(Msg(0x181, {uint8_t(i)}));
                                 },
                                 6},
                      OldestCase{"WrappedWithNodeManagementInSlotZero",
                                 [] {
                                     for (int i = 0; i < 10005; ++i)
                                         RxMsgRing.Capture(Msg(i == 9999 ? 0 : 0x181, {uint8_t(i)}));
                                 },
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// 100 ns units since 1601 of a UTC calendar time.
uint64_t FileTime(std::chrono::sys_days day, std::chrono::milliseconds ms) {
    using namespace std::chrono;
    // Milliseconds since the Unix epoch plus that epoch's offset from the 1601 origin, multiplied
    // by 10000 to get 100 ns units.
    const auto sinceEpoch = duration_cast<milliseconds>(day.time_since_epoch()) + ms;
    return (uint64_t(sinceEpoch.count()) + 11'644'473'600'000ull) * 10'000ull;
}

class LogSaveTest : public LogTest {
protected:
    // TZ and whether it was set are kept for TearDown. UTC makes local time equal the system time,
    // which is set to 07:08:09.127.
    void SetUp() override {
        LogTest::SetUp();
        const char* tz = getenv("TZ");
        oldTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        using namespace std::chrono;
        clock.SetSystemTime(FileTime(sys_days{2024y / 3 / 5}, hours(7) + minutes(8) + seconds(9) + milliseconds(127)));
    }
    // tzset must follow the restore so later tests see the original zone again.
    void TearDown() override {
        if (hadTz) setenv("TZ", oldTz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        LogTest::TearDown();
    }
    // The expected path of a save made at the time set in SetUp.
    const fs::path saved = fs::path("OUT") / "TV20240305_07080912.txt";
    std::string oldTz;
    bool hadTz = false;
};

// 127 ms gives the hundredths 12, cut rather than rounded. "CET-1" is a POSIX zone one hour east
// of UTC, so the hour becomes 08.
TEST_F(LogSaveTest, NameComesFromTheLocalTimeToTheHundredth) {
    EXPECT_EQ(TMsgUIForm::LogFileName(), ".//OUT//TV20240305_07080912.txt");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(TMsgUIForm::LogFileName(), ".//OUT//TV20240305_08080912.txt");
}

TEST_F(LogSaveTest, SaveWritesTenThousandLinesFromTheSlotAfterTheAnchor) {
    RxMsgRing.Capture(Msg(0x1A8, {1, 21, 0, 1, 3, 0xF3, 0, 0}, 100));
    RxMsgRing.Capture(Msg(0x228, {0x95, 0x09, 0, 0, 0, 0xD7, 0x80, 0}, 200));  // command
    RxMsgRing.Capture(Msg(0x728, {5}, 350));
    TMsgUIForm& log = Open();
    Press(VK_F2);
    Press(VK_F12);
    const std::vector<std::string> shown = Lines();

    log.BSave.Click();
    EXPECT_TRUE(boxes.empty());
    std::string file = ReadText(saved);
    std::vector<std::string> lines = Split(file);
    ASSERT_EQ(lines.size(), 10001u) << "10,000 lines, each ended by CR LF";
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(lines[0], Raw(4));
    EXPECT_EQ(lines[9996], Raw(0));
    EXPECT_EQ(lines[9997], Raw(1));
    EXPECT_EQ(lines[9999], Raw(3));
    EXPECT_EQ(Lines(), shown) << "the display does not change";
    EXPECT_TRUE(RxMsgRing.Stopped());

    // F8 then F4 saves decoded. The status and command records each hold one inner line break,
    // which gives 10003 parts.
    Press(VK_F8);
    Press(VK_F4);
    file = ReadText(saved);
    lines = Split(file);
    ASSERT_EQ(lines.size(), 10003u) << "the status and command lines hold one more line break";
    std::string zero, status, command, heartbeat;
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 4, zero));
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 1, status));
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 2, command));
    ASSERT_TRUE(DecodeMsg(RxMsgRing, 3, heartbeat));
    EXPECT_EQ(lines[0], zero) << "an empty slot as a node-management line";
    EXPECT_NE(command.find("CMD "), std::string::npos);
    // The file ends with the three records' texts, each followed by CR LF. The 6 counts those
    // three pairs.
    EXPECT_EQ(file.substr(file.size() - (status + command + heartbeat).size() - 6),
              status + "\r\n" + command + "\r\n" + heartbeat + "\r\n");
    EXPECT_NE(file.find('\xB0'), std::string::npos) << "single-byte text";
}

// The damage to make before saving, the box texts expected in order, and an optional file-size
// limit.
struct SaveFailure {
    const char* name;
    std::function<void(const fs::path& saved)> prepare;
    std::vector<std::string> boxes;
    rlim_t diskFullPast = 0;  // non-zero: no file may grow beyond this many bytes
};

class LogSaveFailureTest : public LogSaveTest, public ::testing::WithParamInterface<SaveFailure> {};

// The size limit lives only inside the block, so it applies to the F4 save and nothing after it.
// The ring, the anchor at 3 and the shown page must survive every failure.
TEST_P(LogSaveFailureTest, FailuresAreReportedAndTheRingKept) {
    Put(3);
    TMsgUIForm& log = Open();
    GetParam().prepare(saved);
    {
        std::optional<FileSizeLimit> full;
        if (GetParam().diskFullPast) full.emplace(GetParam().diskFullPast);
        Press(VK_F4);
    }
    std::vector<std::string> texts;
    for (const Box& b : boxes) {
        EXPECT_EQ(b.caption, "ATTENZIONE");
        texts.push_back(b.text);
    }
    EXPECT_EQ(texts, GetParam().boxes);
    EXPECT_EQ(RxMsgRing.Anchor(), 3);
    EXPECT_EQ(RxMsgRing.Record(3).Id, 0x103u);
    EXPECT_EQ(log.ShownIndex, 3);
    std::error_code ec;
    // The error code keeps a missing or unreadable OUT from throwing. Only the absence of regular
    // files is checked.
    for (const auto& f : fs::recursive_directory_iterator("OUT", ec))
        EXPECT_FALSE(f.is_regular_file()) << "no cut-off file looks like a saved log: " << f.path();
}

// A plain file named OUT makes the folder creation fail before the save, giving two boxes. A
// folder at the save path makes the file impossible to write, and a 1000-byte limit cuts the write
// short.
INSTANTIATE_TEST_SUITE_P(
    Failures, LogSaveFailureTest,
    ::testing::Values(SaveFailure{"FolderIsAFile", [](const fs::path&) { std::ofstream("OUT") << "x"; },
                                  {"Creazione DIRECTORY ./OUT non riuscita!", "SALVATAGGIO FALLITO!"}},
                      SaveFailure{"FileCannotBeReplaced", [](const fs::path& f) { fs::create_directories(f / "x"); },
                                  {"SALVATAGGIO FALLITO!"}},
                      SaveFailure{"DiskFull", [](const fs::path&) {}, {"SALVATAGGIO FALLITO!"}, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// F5 in STOP empties the memo and every ring slot, and sets the write index, anchor and ShownIndex
// to 0. The STOP state stays, with only save disabled.
TEST_F(LogTest, ClearEmptiesRingAndMemoAndKeepsTheState) {
    Put(5);
    TMsgUIForm& log = Open();
    Press(VK_F2);
    Press(VK_F12);
    Press(VK_F5);
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    EXPECT_EQ(RxMsgRing.WriteIndex(), 0);
    EXPECT_EQ(RxMsgRing.Anchor(), 0);
    EXPECT_EQ(log.ShownIndex, 0);
    for (uint16_t s : {0, 1, 5, 9999}) EXPECT_EQ(RxMsgRing.Record(s).Id, 0u) << s;
    EXPECT_EQ(log.LState.Caption(), "STOP");
    EXPECT_EQ(Buttons(log), "100011111") << "only save is disabled";

    // In RUN the capture goes on from slot 1.
    Press(VK_F1);
    Put(4);
    Press(VK_F5);
    EXPECT_TRUE(!RxMsgRing.Stopped() && !RxMsgRing.Suspended());
    Put(2, 0x201);
    Tick();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Raw(1));
    EXPECT_NE(lines[0].find("Id: 201"), std::string::npos);
}

// F5 held on the menu opens the log and its auto-repeats reach the log as F5 CLEAR: they leave
// the capture whole, and no control sees them. The held paging keys go on paging.
TEST_F(LogTest, HeldF5ClearsNothingAndHeldPagingPagesOn) {
    Put(300);
    TMsgUIForm& log = Open();
    std::vector<uint16_t> passedOn;
    log.MSGWin.SetFocus();
    log.MSGWin.OnKeyDown = [&](TControl*, uint16_t& key, TShiftState) { passedOn.push_back(key); };
    // The three repeated F5 presses leave the ring whole. The memo's OnKeyDown never runs because
    // the form takes the key first.
    for (int i = 0; i < 3; ++i) drive::PressKey(log, VK_F5, ssRepeat);
    EXPECT_EQ(RxMsgRing.WriteIndex(), 300);
    EXPECT_EQ(RxMsgRing.Record(300).Id, 0x101u + 299);
    EXPECT_TRUE(passedOn.empty()) << "an ignored repeat is taken all the same";
    Press(VK_F12);
    // F11 shows the page from slot 1, whose bottom is slot WindowLines.
    const int oldest = log.WindowLines;  // the page from slot 1
    // Held PRIOR steps down from 300 by ten. F11 jumps to the oldest page, NEXT moves its bottom
    // from 23 to 33, and F12 returns to the anchor 300.
    const std::pair<uint16_t, int> held[] = {{VK_PRIOR, 290}, {VK_PRIOR, 280},         {VK_PRIOR, 270},
                                             {VK_F11, oldest}, {VK_NEXT, oldest + 10}, {VK_F12, 300}};
    for (auto [key, shown] : held) {
        drive::PressKey(log, key, ssRepeat);
        EXPECT_EQ(log.ShownIndex, shown) << key;
    }
}

// The memo is the client height less 118, and the cases fit its height / 20, rounded down, less
// one. For 600: 482 px, 24, 23 lines. For 140: 22 px, 0 lines. For 94: 0 px, −1.
TEST_F(LogTest, WindowLinesFollowTheHeightAndALowWindowShowsNothing) {
    TMsgUIForm& log = Open();
    struct Case {
        int clientHeight, lines;
    };
    for (const Case& c : {Case{600, 23}, Case{578, 22}, Case{800, 33}, Case{140, 0}, Case{94, -1}}) {
        log.SetClientSize(900, c.clientHeight);
        app->ProcessMessages();
        EXPECT_EQ(log.WindowLines, c.lines) << c.clientHeight;
        EXPECT_EQ(log.MSGWin.Height(), std::max(c.clientHeight - 118, 0));
    }
    // With −1 lines, neither the refresh nor the paging keys draw anything, and ShownIndex ends at
    // the anchor 30.
    Press(VK_F1);
    Put(30);
    Tick();
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    Press(VK_F2);
    Press(VK_F12);
    Press(VK_PRIOR);
    Press(VK_NEXT);
    EXPECT_EQ(log.MSGWin.LineCount(), 0);
    EXPECT_EQ(log.ShownIndex, 30);
}

struct BackCase {
    const char* name;
    std::function<void(TMsgUIForm&)> action;
};

class LogBackTest : public LogTest, public ::testing::WithParamInterface<BackCase> {};

// F9 opens the legend. Either way back hides the log and the legend together and shows the menu in
// front without ending the program.
TEST_P(LogBackTest, HidesLogAndLegendAndShowsTheMenu) {
    TMsgUIForm& log = Open();
    Press(VK_F9);
    ASSERT_TRUE(LegendForm->Visible());
    GetParam().action(log);
    app->ProcessMessages();
    EXPECT_FALSE(log.Visible());
    EXPECT_FALSE(LegendForm->Visible());
    EXPECT_TRUE(MenuForm->Visible());
    EXPECT_EQ(app->ActiveForm(), MenuForm);
    EXPECT_FALSE(app->Terminated());

    // Reopening through the menu's F5 sets LegendShown back to 0, so one F9 shows the legend
    // again. The label keeps STOP.
    drive::PressKey(*MenuForm, VK_F5);
    EXPECT_TRUE(log.Visible());
    EXPECT_EQ(log.LegendShown, 0) << "showing the log resets the legend toggle";
    EXPECT_EQ(log.LState.Caption(), "STOP") << "the label keeps its state";
    Press(VK_F9);
    EXPECT_TRUE(LegendForm->Visible());
}

INSTANTIATE_TEST_SUITE_P(Back, LogBackTest,
                         ::testing::Values(BackCase{"F10", [](TMsgUIForm& l) { drive::PressKey(l, VK_F10); }},
                                           BackCase{"BMenu", [](TMsgUIForm& l) { l.BMenu.Click(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, UnmappedKeysAreLeftToTheControls) {
    TMsgUIForm& log = Open();
    // KeyCommand gives 0 for keys without a command, which are left to the focused control.
    for (uint16_t key : {VK_F6, VK_F7, VK_RETURN, uint16_t('A')}) EXPECT_EQ(TMsgUIForm::KeyCommand(key), 0);
    uint16_t f3 = VK_F3;
    log.MSGWin.SetFocus();
    // F3 still suspends with the memo focused, because the form sees its keys before the memo
    // does.
    drive::PressKey(log, f3);
    EXPECT_TRUE(RxMsgRing.Suspended()) << "keys act from the memo too";
}

TEST_F(LogTest, FramesOfTheSimulatedNetworkReachTheLogThroughLibraryAndPoller) {
    // Node 40 sends a heartbeat every 200 ms and a status every 300 ms on the simulated network.
    sim::NodeConfig node;
    node.number = 40;
    node.heartbeatPeriod = 200 * sim::kMs;
    node.statusPeriod = 300 * sim::kMs;
    net->AddNode(node);
    ASSERT_EQ(_CreateCANThread(".//Morvand"), 0);
    TRxMsg m;
    // Takes every frame already waiting in the library, so only frames of the simulated second
    // below reach the poller.
    while (_GetRxMsg(&m)) {
    }
    TAppStrings descriptions("USR\\FanStr.cfg");
    ASSERT_TRUE(descriptions.Load());
    TFancoil model(descriptions);
    TMsgUIForm& log = Open();
    Press(VK_F1);
    Press(VK_F8);
    // 50 steps of 20 ms give one simulated second, polled after each step. A single refresh then
    // shows the heartbeat and status lines, decoded because F8 was pressed.
    for (int i = 0; i < 50; ++i) {
        net->Advance(20 * sim::kMs);
        model.Poll();
    }
    Tick();
    const uint16_t w = RxMsgRing.WriteIndex();
    ASSERT_GE(w, 6);
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    EXPECT_NE(all.find("ID: 40 HBT OPERATIONAL"), std::string::npos) << all;
    EXPECT_NE(all.find("ID: 40 DT1 "), std::string::npos) << all;
    EXPECT_EQ(log.ShownIndex, w);
    std::string newest;
    ASSERT_TRUE(DecodeMsg(RxMsgRing, w, newest));
    // A decoded status takes two lines, so the memo's last line matches the last line of the
    // newest record.
    EXPECT_EQ(Lines().back(), Split(newest).back());
}

TEST_F(LogTest, LooksRightInEachState) {
    // Eleven records in slots 1 to 11: status, command, another frame and eight heartbeats. The
    // screenshot shows them decoded.
    RxMsgRing.Capture(Msg(0x1A8, {1, 21, 0, 1, 3, 0xF3, 0, 0}, 100));
    RxMsgRing.Capture(Msg(0x228, {0x95, 0x09, 0, 0, 0, 0xD7, 0x80, 0}, 200));
    RxMsgRing.Capture(Msg(0x2A8, {0xD7, 0, 0xFB, 0xFF, 0, 0, 0, 0}, 300));
    for (int i = 0; i < 8; ++i) RxMsgRing.Capture(Msg(0x700 + 21 + i, {5}, 400 + 10 * i));
    TMsgUIForm& log = Open();
    Tick();
    Press(VK_F8);
    Press(VK_F12);
    QImage image = Screenshot(log, "msglog");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 900);
    EXPECT_EQ(image.height(), 600);
    // The STOP label paints red in the image and turns green once F1 has started RUN.
    EXPECT_EQ(image.pixelColor(log.LState.Left() + 2, log.LState.Top() + 2), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(4, log.SBMonitor.Top() + log.SBMonitor.Height() / 2), QColor(208, 208, 255));
    Press(VK_F1);
    image = Screenshot(log, "msglog_run");
    EXPECT_EQ(image.pixelColor(log.LState.Left() + 2, log.LState.Top() + 2), QColor(0, 255, 0));
}

// The whole program: start-up, the windows in their order, F5 to the log, F9 to the legend, F10
// back to the menu, F10 to the end.
using LogProgramTest = LogInstallTest;

TEST_F(LogProgramTest, TheLogAndItsLegendAreCreatedAtStartUpAndReachedFromTheMenu) {
    const char* argv[] = {"telvox"};
    ScheduleStartup(1, argv);
    ASSERT_TRUE(boxes.empty());
    // RunProgram calls the lambda on the message loop. Each step fires once when its window state
    // is reached, so step 4 proves the whole path was taken in order.
    int step = 0;
    bool legendSeen = false, menuBack = false;
    EXPECT_EQ(RunProgram([&] {
        if (step == 0 && MenuForm && MenuForm->Visible()) {
            step = 1;
            drive::PressKey(*MenuForm, VK_F5);
        } else if (step == 1 && MsgUIForm->Visible() && !MsgUIForm->TimeShown.empty()) {
            step = 2;
            drive::PressKey(*MsgUIForm, VK_F9);
        } else if (step == 2) {
            legendSeen = LegendForm->Visible() && LegendForm->MemoLegend.LineCount() > 10;
            step = 3;
            drive::PressKey(*MsgUIForm, VK_F10);
        } else if (step == 3) {
            menuBack = MenuForm->Visible() && !LegendForm->Visible() && !MsgUIForm->Visible();
            step = 4;
            drive::PressKey(*MenuForm, VK_F10);
        }
    }), 0);
    EXPECT_EQ(step, 4);
    EXPECT_TRUE(legendSeen);
    EXPECT_TRUE(menuBack);
    // The windows found by name are the ones the global pointers hold, created during start-up.
    EXPECT_EQ(app->FindForm("MsgUIForm"), MsgUIForm);
    EXPECT_EQ(app->FindForm("LegendForm"), LegendForm);
    EXPECT_TRUE(boxes.empty());
}

// The whole program on the shipped simulated network, in the locale of the environment (the CI
// runs it once more under it_IT.UTF-8): every node of the description is present, and the raw and
// the decoded save spell their numbers with a point.
TEST_F(LogProgramTest, ShippedNodesArePresentAndSavedNumbersCarryThePointInAnyLocale) {
    sim::Network::Install(nullptr);  // the description beside the installed libraries
    const char* argv[] = {"telvox"};
    ScheduleStartup(1, argv);
    ASSERT_TRUE(boxes.empty());
    // The shipped description has 13 nodes, and each must become present in FancoilData.
    const std::vector<uint8_t> nodes = sim::Network::Shared()->NodeNumbers();
    ASSERT_EQ(nodes.size(), 13u);
    auto allPresent = [&] {
        return std::all_of(nodes.begin(), nodes.end(), [](uint8_t n) { return FancoilData->IsPresent(n); });
    };
    auto sensorLineCaptured = [] {
        // Scans the slots written so far for a decoded DT2 line.
        std::string line;
        for (uint16_t i = 0; i < RxMsgRing.WriteIndex(); ++i)
            if (DecodeMsg(RxMsgRing, i, line) && line.find(" DT2 ") != std::string::npos) return true;
        return false;
    };
    std::string raw, decoded;
    // Each saved file is read and then removed, so the decoded save is the only file in OUT when
    // it is taken.
    auto takeSaved = [](std::string& into) {
        for (const auto& f : fs::directory_iterator("OUT")) {
            into = ReadText(f.path());
            fs::remove(f.path());
        }
    };
    int step = 0;
    EXPECT_EQ(RunProgram([&] {
        if (step == 0 && MenuForm && MenuForm->Visible()) {
            step = 1;
            drive::PressKey(*MenuForm, VK_F5);
        } else if (step == 1 && MsgUIForm->Visible()) {
            step = 2;
            drive::PressKey(*MsgUIForm, VK_F1);
        } else if (step == 2 && allPresent() && sensorLineCaptured()) {
            // With every node present and a DT2 line captured, the capture stops and the log is
            // saved raw, then decoded, and then the window goes back to the menu.
            step = 3;
            drive::PressKey(*MsgUIForm, VK_F2);
            drive::PressKey(*MsgUIForm, VK_F4);
            takeSaved(raw);
            drive::PressKey(*MsgUIForm, VK_F8);
            drive::PressKey(*MsgUIForm, VK_F4);
            takeSaved(decoded);
            drive::PressKey(*MsgUIForm, VK_F10);
        } else if (step == 3 && MenuForm->Visible()) {
            step = 4;
            drive::PressKey(*MenuForm, VK_F10);
        }
    }), 0);
    ASSERT_EQ(step, 4) << "nodes present and a sensor frame captured";
    EXPECT_NE(raw.find("Data:"), std::string::npos);
    // Neither save may contain a comma: raw numbers and the decoded sensor value keep the point
    // whatever the locale.
    EXPECT_EQ(raw.find(','), std::string::npos);
    const size_t sensor = decoded.find("S1[\xB0" "C]:");
    ASSERT_NE(sensor, std::string::npos);
    EXPECT_NE(decoded.substr(sensor, 13).find('.'), std::string::npos) << decoded.substr(sensor, 40);
    EXPECT_EQ(decoded.find(','), std::string::npos);
    EXPECT_TRUE(boxes.empty());
}
