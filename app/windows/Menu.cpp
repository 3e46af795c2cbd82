/*
 * The program's main window: five tiles and the keys F3 to F6 and F10 open the other windows by
 * their form's Name or end the program, and a two-item choice sets the CAN bus speed kept as
 * topSpeed in the library's settings file. A changed speed starts a restart of the protocol
 * library that RestartStep carries out in stages. RefreshTick, entered through RefreshList, drives
 * those stages and only while the menu is the active window. FormCreate registers the callbacks
 * and reads the stored speed, FormShow puts the choice in line with it, and FormClose writes the
 * window settings.
 */
#include "Menu.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "AppStrings.h"
#include "Dwload.h"
#include "Morvand.h"
#include "Schedule.h"
#include "ScheduleHelpers.h"
#include "Scheduler.h"
#include "SetupFile.h"
#include "WindowCommon.h"
#include "forms/Keys.h"
#include "rtl/Clock.h"
#include "rtl/Messages.h"
#include "rtl/Profile.h"
#include "rtl/VersionInfo.h"

// Null until the application creates the form.
TMenuForm* MenuForm = nullptr;

namespace {

constexpr const char* kLibrarySettings = ".//Morvand.ini";
// Milliseconds of SysTick between one restart stage and the next.
constexpr uint32_t kRestartPause = 2000;
constexpr forms::TColor kPanelColour = 0xF0CAA6;
// Five tiles of 138 pixels side by side fill 690 pixels, the width of EntryPage.
constexpr int kButtonTop = 80;
constexpr int kButtonWidth = 138;
constexpr int kButtonHeight = 165;

struct TButtonLook {
    const char* key;
    const char* word;
    int r, g, b;
};

// The windows the commands open, by the Name of their form.
const char* WindowOf(int command) {
    switch (command) {
        case 3: return "NodesUIForm";
        case 4: return "TreeUIForm";
        case 5: return "MsgUIForm";
        case 6: return "DwldUIForm";
        default: return nullptr;
    }
}

}  // namespace

TMenuForm::TMenuForm()
    : forms::TForm("MenuForm", 692, 279),
      EntryPage(this, "EntryPage"),
      SBMonitor(this, "SBMonitor"),
      SBTree(this, "SBTree"),
      SBLog(this, "SBLog"),
      SBDwLoad(this, "SBDwLoad"),
      SBExit(this, "SBExit"),
      LVers(this, "LVers"),
      SBMenu(this, "SBMenu"),
      rdbSpeed(this, "rdbSpeed") {
    SetBorderStyle(forms::TFormBorderStyle::bsDialog);
    SetBorderIcons(false);
    SetPosition(forms::TPosition::poScreenCenter);
    SetColor(forms::clWhite);
    SetFont(MakeFont("Courier New", -13));
    KeyPreview = true;

    EntryPage.SetBounds(0, 0, 690, 245);

    forms::TSpeedButton* buttons[] = {&SBMonitor, &SBTree, &SBLog, &SBDwLoad, &SBExit};
    // The tags are the numbers of the function keys, so a click and a key reach MenuSelect with
    // the same command.
    const int tags[] = {3, 4, 5, 6, 10};
    const char* hints[] = {"F3 - TELVOX NODES", "F4 - TELVOX TREE", "F5 - TELVOX LOG", "F6 - PROG DWLOAD",
                           "F10 - EXIT"};
    for (int i = 0; i < 5; ++i) {
        forms::TSpeedButton& b = *buttons[i];
        b.SetBounds(i * kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight);
        b.Tag = tags[i];
        b.SetHint(hints[i]);
        b.SetFlat(true);
        b.SetTransparent(true);
        b.SetCursor(forms::TCursor::crHandPoint);
        b.OnClick = [this](forms::TControl* sender) { BClick(sender); };
    }

    LVers.SetFont(MakeFont("Courier New", -13, forms::fsBold, forms::clWhite));
    LVers.SetColor(forms::clRed);
    LVers.SetTransparent(true);
    LVers.SetBounds(16, 56, 0, 0);
    LVers.SetCaption("Vers. x.x");

    SBMenu.SetBounds(0, 247, 692, 32);
    InitStatusPanels(SBMenu);
    SBMenu.OnDrawPanel = [this](forms::TStatusBar* bar, forms::TStatusPanel& panel, const forms::TRect& rect) {
        SBMenuDrawPanel(bar, panel, rect);
    };

    rdbSpeed.SetBounds(560, 2, 126, 74);
    rdbSpeed.SetColor(forms::clWhite);
    rdbSpeed.SetCaption("CAN Speed");
    rdbSpeed.SetItems({"125Kb", "62.5Kb"});
    rdbSpeed.SetItemIndex(1);
    rdbSpeed.OnClick = [this](forms::TControl* sender) { rdbSpeedClick(sender); };

    DrawPictures();
    // The destructor clears this hook, so the application never calls into a freed menu.
    if (forms::Application)
        forms::Application->OnMessage = [this](forms::TMsg& msg, bool& handled) { ApplicationMessage(msg, handled); };
}

TMenuForm::~TMenuForm() {
    if (forms::Application) forms::Application->OnMessage = nullptr;
}

// The background band with the program's name, and a glyph per button.
void TMenuForm::DrawPictures() {
    forms::TCanvas& page = EntryPage.Picture().Canvas();
    EntryPage.Picture().SetSize(690, 245);
    page.Brush.Color = forms::clWhite;
    page.FillRect({0, 0, 690, 245});
    page.Brush.Color = MakeRGB(176, 0, 0);
    page.FillRect({0, 0, 690, 78});
    page.Font = MakeFont("Arial", -40, forms::fsBold, forms::clWhite);
    page.TextOut(14, 6, "TELVOX");

    static const TButtonLook looks[] = {{"F3", "NODES", 40, 90, 170},  {"F4", "TREE", 0, 130, 60},
                                        {"F5", "LOG", 220, 120, 0},    {"F6", "DWLOAD", 120, 60, 160},
                                        {"F10", "EXIT", 110, 110, 110}};
    forms::TSpeedButton* buttons[] = {&SBMonitor, &SBTree, &SBLog, &SBDwLoad, &SBExit};
    for (int i = 0; i < 5; ++i) {
        // Each glyph is a white 110-pixel square with a grey band offset by 6 pixels and a
        // coloured 104-pixel square over it; the texts are centred on 104, for example a 40-pixel
        // key starts at (104 - 40) / 2 = 32.
        forms::TBitmap glyph(110, 110);
        forms::TCanvas& c = glyph.Canvas();
        c.Brush.Color = forms::clWhite;
        c.FillRect({0, 0, 110, 110});
        c.Brush.Color = MakeRGB(200, 200, 200);
        c.FillRect({6, 6, 110, 110});
        c.Brush.Color = MakeRGB(looks[i].r, looks[i].g, looks[i].b);
        c.FillRect({0, 0, 104, 104});
        c.Font = MakeFont("Arial", -34, forms::fsBold, forms::clWhite);
        c.TextOut((104 - c.TextWidth(looks[i].key)) / 2, 18, looks[i].key);
        c.Font = MakeFont("Arial", -16, forms::fsBold, forms::clWhite);
        c.TextOut((104 - c.TextWidth(looks[i].word)) / 2, 66, looks[i].word);
        buttons[i]->SetGlyph(glyph);
    }
}

void TMenuForm::RegisterStrings() {
    RegisterDefault("APPLICATION_TITLE", "TELVX");
    RegisterDefault("MENUFORM_TITLE", "MENU");
}

void TMenuForm::FormCreate() {
    const int speed = rtl::GetPrivateProfileDecimal("General", "topSpeed", 99, kLibrarySettings);
    // 99 is the default for an absent key: the start is then refused through ShowFatal, which
    // makes the exit status 1.
    if (speed == 99) {
        ShowFatal("file Morvand.ini: topSpeed not found");
        Close();
        return;
    }
    HighSpeed = speed != 0 ? 1 : 0;
    RegisterStrings();
    // Both lists are null after a failed start-up, and then nothing is registered.
    if (InvalidateList) InvalidateList->push_back(TFuncPtr{&TMenuForm::InvalidateCallback, this});
    if (RefreshList) RefreshList->push_back(TFuncPtr{&TMenuForm::RefreshTick, this});
}

void TMenuForm::FormShow() {
    SetCaption(JoinedCaption("MENUFORM_TITLE"));
    // The keyboard rests on the form, not on the speed choice: no single key (Space, Enter, an
    // arrow) may switch the bus speed of a menu just shown.
    rdbSpeed.SetItemIndex(HighSpeed == 1 ? 0 : 1);
    SetFocus();
    ShowVersion();
    // A restart left unfinished when the menu was hidden starts again from nothing.
    RestartState = 0;
    RestartRequested = 0;
}

void TMenuForm::ShowVersion() {
    const std::string& exe = forms::Application ? forms::Application->ExeName() : std::string();
    uint32_t handle = 0;
    const uint32_t size = rtl::GetFileVersionInfoSize(exe, &handle);
    if (size == 0) {
        LVers.SetCaption("No version found");
        return;
    }
    std::vector<char> block(size);
    if (!rtl::GetFileVersionInfo(exe, handle, size, block.data())) return;
    void* value = nullptr;
    uint32_t length = 0;
    // The translation entry holds the language in its first two bytes and the code page in the
    // next two; for example 0x0409 and 0x04B0 give the key
    // "\StringFileInfo\040904B0\ProductVersion". Any failure after the size was found leaves the
    // caption "Vers. x.x".
    if (!rtl::VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4) return;
    uint16_t language, codePage;
    std::memcpy(&language, value, 2);
    std::memcpy(&codePage, static_cast<char*>(value) + 2, 2);
    char subBlock[64];
    std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04X%04X\\ProductVersion", language, codePage);
    if (rtl::VerQueryValue(block.data(), subBlock, &value, &length) && length != 0)
        LVers.SetCaption(std::string("Vers. ") + static_cast<const char*>(value));
}

// True unless the download window has a sequence with nodes in their boot loader; then only Yes in
// the box allows it, and No is the default button.
bool TMenuForm::DownloadAllows(const std::string& question) {
    const TDownloadSequence* download = DwldUIForm ? DwldUIForm->Sequence() : nullptr;
    if (!download || !download->NodesInBootLoader()) return true;
    return rtl::MessageBox("DOWNLOAD IN CORSO!\r\n" + question, "ATTENZIONE", rtl::MB_YESNO | rtl::MB_DEFBUTTON2) ==
           rtl::IDYES;
}

// Every way of ending the program closes the menu: Alt+F4, the window manager's close request,
// F10 and EXIT.
void TMenuForm::FormClose(forms::TCloseAction& Action) {
    if (!DownloadAllows("USCIRE COMUNQUE?")) {
        Action = forms::TCloseAction::caNone;
        return;
    }
    if (SetupFile) {
        // Bounds are stored only for a normal window, so a maximised or minimised close keeps the
        // last normal bounds in the file; the state itself is always stored.
        if (WindowState() == forms::TWindowState::wsNormal) {
            SetupFile->Top = Top();
            SetupFile->Left = Left();
            SetupFile->Width = Width();
            SetupFile->Height = Height();
        }
        SetupFile->State = static_cast<int>(WindowState());
        SetupFile->Write();
    }
    Action = forms::TCloseAction::caFree;
}

void TMenuForm::FormPaint() { Canvas().FillRect({0, 0, Width(), Height()}); }

void TMenuForm::FormKeyDown(uint16_t& Key, forms::TShiftState Shift) {
    // Each key of the menu opens a window or ends the program: held, it acts once, and its
    // repeats do not reach the window it opened (nor end the program from the menu just shown).
    if (Shift & forms::ssRepeat) return;
    switch (Key) {
        case forms::VK_F3: MenuSelect(3); break;
        case forms::VK_F4: MenuSelect(4); break;
        case forms::VK_F5: MenuSelect(5); break;
        case forms::VK_F6: MenuSelect(6); break;
        case forms::VK_F10: MenuSelect(10); break;
        // Any other key gives command 0, which does nothing.
        default: MenuSelect(0); break;
    }
}

void TMenuForm::BClick(forms::TControl* Sender) { MenuSelect(Sender->Tag); }

void TMenuForm::MenuSelect(int command) {
    // Set by ParseCommandLine when /R or /W came with a file name: then neither tiles nor keys
    // act.
    if (_CmdLineData::Flags & _CmdLineData::MenuLocked) return;
    if (const char* name = WindowOf(command)) {
        // While the library is being restarted the menu stays in front, so that the restart
        // (which advances only while the menu is active) always comes to its end.
        if (RestartRequested) return;
        forms::TForm* window = forms::Application ? forms::Application->FindForm(name) : nullptr;
        if (!window) return;
        window->Show();
        Hide();
    } else if (command == 10) {
        // The tile shows as pressed while the close runs; Close may be refused by the download
        // question.
        SBExit.SetTransparent(false);
        Close();
        // Kept running (No to the download's question): the tile looks as it did.
        if (!(forms::Application && forms::Application->Terminated())) SBExit.SetTransparent(true);
    }
}

void TMenuForm::SBMenuDrawPanel(forms::TStatusBar* StatusBar, forms::TStatusPanel& Panel, const forms::TRect& Rect) {
    DrawStatusPanel(*StatusBar, Rect, kPanelColour, Font(), PanelText(Panel, DateShown, TimeShown, StatusText));
}

// Called with the menu as data. The status bar is redrawn only when TakeDateTime reports a new
// date or time.
void TMenuForm::RefreshTick(void* data) {
    auto* menu = static_cast<TMenuForm*>(data);
    if (!IsActiveWindow(*menu)) return;
    if (TakeDateTime(menu->DateShown, menu->TimeShown)) menu->SBMenu.Invalidate();
    menu->RestartStep();
}

void TMenuForm::InvalidateCallback(void* data) { static_cast<TMenuForm*>(data)->Invalidate(); }

// Item 0 means topSpeed 1 and item 1 means 0. For example, stored 0 and "125Kb" chosen write 1 and
// request a restart; when the choice already matches, the stored value is written back unchanged
// and no restart is requested.
void TMenuForm::rdbSpeedClick(forms::TControl*) {
    RestartRequested = 0;
    rtl::TIniFile ini(kLibrarySettings);
    const int stored = rtl::GetPrivateProfileDecimal("General", "topSpeed", 99, ini.FileName());
    int speed = stored;
    const int item = rdbSpeed.ItemIndex();
    if (item == 0 && speed == 0) {
        speed = 1;
        RestartRequested = 1;
    } else if (item == 1 && speed != 0) {
        speed = 0;
        RestartRequested = 1;
    }
    // Nodes in their boot loader stay at the old speed and would no longer hear the program.
    if (RestartRequested && !DownloadAllows("CAMBIARE VELOCITA' COMUNQUE?")) return KeepStoredSpeed(stored);
    // Writing before HighSpeed changes means a failed save leaves the form, the file and the
    // library at the same speed.
    if (!ini.WriteInteger("General", "topSpeed", speed)) {
        // The library takes its speed from the file alone: a restart now would bring it back at
        // the stored speed.
        KeepStoredSpeed(stored);
        rtl::MessageBox("SALVATAGGIO FALLITO!", "ATTENZIONE", rtl::MB_OK);
        return;
    }
    HighSpeed = speed != 0 ? 1 : 0;
}

// No restart runs, and the choice shows the stored speed again (setting the item runs no click).
void TMenuForm::KeepStoredSpeed(int stored) {
    RestartRequested = 0;
    HighSpeed = stored != 0 ? 1 : 0;
    rdbSpeed.SetItemIndex(HighSpeed == 1 ? 0 : 1);
}

// Disabled for the whole restart, so no window opens and no second speed change starts while the
// library is down.
void TMenuForm::SetControlsEnabled(bool enabled) {
    for (forms::TControl* c : std::initializer_list<forms::TControl*>{&SBMonitor, &SBTree, &SBLog, &SBDwLoad,
                                                                     &SBExit, &rdbSpeed})
        c->SetEnabled(enabled);
}

// Stages: 0 pauses the scheduler, disables the controls and shows the wait text; 1 destroys the
// library's thread; 2 creates it again; 3 resumes the scheduler and enables the controls. For
// example, started at tick 10000, stage 1 runs after tick 12000 and each later stage more than
// 2000 ms after the one before it, so the restart takes at least 6 s of active menu.
void TMenuForm::RestartStep() {
    if (!RestartRequested) return;
    const uint32_t now = SysTick.load();
    // Uses the stamp of the previous stage; each stage stamps the tick at which it ran.
    const bool due = now > RestartStamp + kRestartPause;
    switch (RestartState) {
        case 0:
            SetControlsEnabled(false);
            // The scheduler stays paused from before the thread is destroyed until after the pause
            // that follows its creation, so the poller does not run against the library while it
            // is down.
            if (Scheduler) Scheduler->Paused = 1;
            StatusText = "WAIT... RESTARTING...";
            SBMenu.Invalidate();
            RestartStamp = now;
            RestartState = 1;
            break;
        case 1:
            if (!due) return;
            _DestroyCANThread();
            RestartStamp = SysTick.load();
            RestartState = 2;
            break;
        case 2:
            if (!due) return;
            _CreateCANThread(".//Morvand");
            RestartStamp = SysTick.load();
            RestartState = 3;
            break;
        default:
            if (!due) return;
            if (Scheduler) Scheduler->Paused = 0;
            StatusText.clear();
            SBMenu.Invalidate();
            SetControlsEnabled(true);
            RestartRequested = 0;
            RestartState = 0;
            break;
    }
}

void TMenuForm::TimeNow(uint64_t& time) { time = rtl::GetSystemTimeAsFileTime(); }

// The time counts in 100 ns units, so ms is multiplied by 10000; for example 1500 ms adds
// 15,000,000. A negative ms sets the deadline that far before now.
void TMenuForm::SetDeadline(uint64_t& deadline, int32_t ms) {
    // ScratchTime is overwritten by every call of SetDeadline and DeadlinePassed.
    TimeNow(ScratchTime);
    deadline = ScratchTime + static_cast<uint64_t>(static_cast<int64_t>(ms) * 10000);
}

bool TMenuForm::DeadlinePassed(uint64_t deadline) {
    TimeNow(ScratchTime);
    return ScratchTime > deadline;
}

// Every application message goes to the shared handler, which may set Handled to stop it going
// further.
void TMenuForm::ApplicationMessage(forms::TMsg& Msg, bool& Handled) {
    AppMessageHandler(TMessage{Msg.Window, Msg.Message, Msg.WParam, Msg.LParam}, Handled);
}
