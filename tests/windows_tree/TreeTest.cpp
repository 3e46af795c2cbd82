// The nodes tree, driven as the user drives it, on a temporary installation: the trees by network
// state and group, the value memo with its refresh and scrolling, description edits rewriting the
// description file, the way back to the menu; then the shipped library on the simulated network
// with nodes coming and going, and the whole program from F4 to F10.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <map>
#include <thread>

#include "AppStrings.h"
#include "Fancoil.h"
#include "Scheduler.h"
#include "UIFile.h"
#include "forms/Keys.h"
#include "forms/Testing.h"
#include "rtl/Clock.h"
#include "windows_common/InstallFixture.h"

using namespace forms;

namespace {

// A row of the parameter-row file with a wide range.
std::string Row(const std::string& name, int decimals, const std::string& type, int address) {
    // Only the name, decimals, type and address vary between rows here; every row gets the same
    // fixed range of -1000 to 1000.
    return UiRow(name, decimals, type, -1000, 1000, address);
}

// The tree as text: label/image, children in braces.
std::string Dump(TTreeNode* node) {
    // Each node prints as text, a slash and its image index: a leaf 41 with image 2 gives "41/2",
    // and a head with two children gives "40/4{41/2,42/2}".
    std::string s = node->Text() + "/" + std::to_string(node->ImageIndex());
    // Leaves get no braces, so a root without children dumps as "PRE-OPERs/0".
    if (node->Count() == 0) return s;
    s += "{";
    // The separator is skipped for the first child only, so children read "a,b,c" with no leading
    // comma.
    for (int i = 0; i < node->Count(); ++i) s += (i ? "," : "") + Dump(node->Item(i));
    return s + "}";
}
std::string Dump(TTreeView& tree) {
    TTreeNode* root = tree.Items().GetFirstNode();
    // An empty tree dumps as an empty string, which is distinct from a root with no children.
    return root ? Dump(root) : "";
}

// The search is depth first with the node checked before its children, so with duplicate labels
// the first one in that order wins; nullptr means no match.
TTreeNode* Find(TTreeNode* node, const std::string& label) {
    if (node->Text() == label) return node;
    for (int i = 0; i < node->Count(); ++i)
        if (TTreeNode* found = Find(node->Item(i), label)) return found;
    return nullptr;
}
TTreeNode* Find(TTreeView& tree, const std::string& label) {
    TTreeNode* root = tree.Items().GetFirstNode();
    // Only the subtree under the first top-level node is searched, which here is the tree's single
    // root.
    return root ? Find(root, label) : nullptr;
}

std::vector<std::string> MemoLines(TMemo& memo) {
    std::vector<std::string> lines;
    // The lines are copied in order, so a whole memo can be compared against one expected vector.
    for (int i = 0; i < memo.LineCount(); ++i) lines.push_back(memo.Line(i));
    return lines;
}

// The objects the tree works with, the menu and the tree window. The scheduler is never resumed:
// the test runs its passes on a clock it moves, and files values into the model itself unless it
// runs the library.
class TreeTest : public InstallTest {
protected:
    void SetUp() override {
        // The order matters: the installation must exist before any file is read, and the model is
        // built from the strings loaded just before it.
        InstallTest::SetUp();
        // The row file before the lists: the repaint list then holds the windows' entries only.
        UIFile = std::make_unique<TUIFile>();
        UIFile->SetFile("UI.csv");
        ASSERT_TRUE(UIFile->Load());
        // The window objects come after the row file, so the refresh and repaint lists start
        // without the row file's entries.
        MakeWindowObjects();
        FanStr = std::make_unique<TAppStrings>("USR\\FanStr.cfg");
        ASSERT_TRUE(FanStr->Load());
        // The model takes the loaded description strings, so FanStr must be loaded first and must
        // outlive it.
        FancoilData = std::make_unique<TFancoil>(*FanStr);
        // The menu is created before the tree, so the tree's refresh entry comes second in the
        // refresh list.
        app->CreateForm(MenuForm);
        app->CreateForm(TreeUIForm);
        tree = TreeUIForm;
    }

    // Node states as the controller's bitmaps bring them; the controller is marked changed.
    void SetNode(int node, bool present, bool operational, int master) {
        // Both states are kept per node, so each call can rebuild the controller's bitmaps from
        // every node set so far.
        this->present[node] = present;
        this->operational[node] = operational;
        // Index 14 of the node holds its master.
        FancoilData->Store(node, 14, int16_t(master), TFancoil::kTypeInteger);
        // The bitmaps are seven 16-bit words covering nodes 21 to 127: bit b of word k is node
        // 21+16k+b, so node 40 is bit 3 of word 1, and the last word uses only bits 0 to 10. Nodes
        // below 21 have no bit.
        for (int k = 0; k < 7; ++k) {
            uint16_t p = 0, o = 0;
            for (int b = 0; b < 16 && 21 + 16 * k + b < 128; ++b) {
                p |= uint16_t(this->present[21 + 16 * k + b]) << b;
                o |= uint16_t(this->operational[21 + 16 * k + b]) << b;
            }
            // Presence goes to controller indices 5 to 11 and operational state to 12 to 18.
            FancoilData->Store(127, 5 + k, int16_t(p), TFancoil::kTypeInteger);
            FancoilData->Store(127, 12 + k, int16_t(o), TFancoil::kTypeInteger);
        }
        // The controller's mark is what makes the next pass rebuild the trees, so it is set on
        // every call.
        FancoilData->SetChanged(127);
    }
    void Operational(std::initializer_list<std::pair<int, int>> nodeMaster) {
        // Each pair makes a node present and operational with the given master.
        for (auto [node, master] : nodeMaster) SetNode(node, true, true, master);
    }
    void Show() {
        drive::Activate(*tree);
        // Pending messages are handled before returning, so the rebuild done on activation is
        // complete before any check.
        app->ProcessMessages();
    }
    // Moves the clock and runs a scheduler pass; its refresh reaches the windows.
    void Tick(uint32_t ms = 101) {
        // The clock moves before the pass, so the pass sees the new time; the message loop then
        // delivers what the refresh posted.
        clock.Advance(ms);
        Scheduler->Pass();
        app->ProcessMessages();
    }
    void Select(const std::string& label) {
        TTreeNode* node = Find(tree->TreeView1, label);
        // A fatal assertion inside this helper returns only from the helper; the calling test goes
        // on and fails at its next check.
        ASSERT_NE(node, nullptr) << label;
        tree->TreeView1.SetSelected(node);
    }
    // Edits a label as the user does: the editor opens, takes the text, Enter commits it.
    void EditLabel(const std::string& label, const std::string& typed) {
        TTreeNode* node = Find(tree->TreeView1, label);
        ASSERT_NE(node, nullptr) << label;
        // The tree needs the focus for the label editor to open and take it, which is how the
        // editor is found as the focus widget.
        tree->TreeView1.SetFocus();
        tree->TreeView1.EditNode(node);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        // Latin-1 maps every byte of the typed text to one character.
        editor->setText(QString::fromLatin1(typed.c_str()));
        drive::PressKey(*tree, VK_RETURN);
        app->ProcessMessages();
        app->ProcessMessages();
    }
    // The entries of the description file as the program reads them back.
    std::map<std::string, std::string> DescriptionFile() {
        // A fresh object reads the file from disk, not the model's in-memory strings, so what was
        // written is what gets compared.
        TAppStrings file("USR\\FanStr.cfg");
        std::map<std::string, std::string> entries;
        // A missing or unreadable file gives an empty map.
        if (!file.Load()) return entries;
        // Only the first text column is kept; a key that appears twice keeps its later text.
        for (const auto& e : file.Entries()) entries[e.Key] = e.Text[0];
        return entries;
    }

    // Members are built in declaration order, so the manual clock exists before the scoped clock
    // that installs it for the fixture's lifetime.
    rtl::ManualClock clock{50'000};
    rtl::ScopedClock scopedClock{clock};
    TTreeUIForm* tree = nullptr;
    // Indexed by node number from 0 to 127 and zero-initialised, so every node starts absent.
    bool present[128] = {};
    bool operational[128] = {};
};

// One SetNode call.
struct NodeSetup {
    int node;
    bool present, operational;
    int master;
};

// The name becomes the test's name; the two strings are the expected dumps of the operational and
// pre-operational trees.
struct TreeCase {
    const char* name;
    std::vector<NodeSetup> nodes;
    const char* operTree;
    const char* preOperTree;
};

class TreeShapeTest : public TreeTest, public ::testing::WithParamInterface<TreeCase> {};

}  // namespace

TEST_P(TreeShapeTest, NodesHangWhereTheirStateAndMasterPutThem) {
    // Nodes are applied in the listed order, and the bitmaps are rebuilt after each one.
    for (const NodeSetup& n : GetParam().nodes) SetNode(n.node, n.present, n.operational, n.master);
    Show();
    EXPECT_EQ(Dump(tree->TreeView1), GetParam().operTree);
    EXPECT_EQ(Dump(tree->TreeView2), GetParam().preOperTree);
    // The operational root comes up expanded.
    EXPECT_TRUE(tree->TreeView1.Items().GetFirstNode()->Expanded());
}

// Without a controller, group heads hang under the root, their members sorted by number whatever
// the listed order. Pre-operational nodes go to the second tree with image 1, whatever their
// master. Members whose master is the controller come before the group heads under ZEM. A member
// of a controller that is not operational shows nowhere. So does a member of a pre-operational or
// absent head, or of a node that is not a head itself. A node counts only while it is present.
INSTANTIATE_TEST_SUITE_P(
    States, TreeShapeTest,
    ::testing::Values(
        TreeCase{"NoController",
                 {{40, true, true, 40}, {42, true, true, 40}, {41, true, true, 40}, {50, true, true, 50},
                  {45, true, false, 40}, {44, true, false, 0}},
                 "OPERATIONALs/0{40/4{41/2,42/2},50/4}", "PRE-OPERs/0{44/1,45/1}"},
        TreeCase{"ControllerWithoutMembers",
                 {{127, true, true, 0}, {40, true, true, 40}, {50, true, true, 50}, {51, true, true, 50}},
                 "OPERATIONALs/0{ZEM/5{40/4,50/4{51/2}}}", "PRE-OPERs/0"},
        TreeCase{"ControllerMembersFirst",
                 {{127, true, true, 0}, {45, true, true, 127}, {42, true, true, 127}, {40, true, true, 40},
                  {41, true, true, 40}, {21, true, true, 21}},
                 "OPERATIONALs/0{ZEM/5{42/2,45/2,21 - Reception/4,40/4{41/2}}}", "PRE-OPERs/0"},
        TreeCase{"ControllerPreOperational",
                 {{127, true, false, 0}, {45, true, true, 127}, {40, true, true, 40}},
                 "OPERATIONALs/0{40/4}", "PRE-OPERs/0{127/1}"},
        TreeCase{"OrphansInNeitherTree",
                 {{127, true, true, 0}, {50, true, true, 51}, {51, true, false, 51}, {52, true, true, 60},
                  {53, true, true, 54}, {54, true, true, 55}, {55, true, true, 55}, {60, false, false, 60}},
                 "OPERATIONALs/0{ZEM/5{55/4{54/2}}}", "PRE-OPERs/0{51/1}"},
        TreeCase{"NotPresentNowhere", {{40, false, true, 40}, {41, false, false, 41}}, "OPERATIONALs/0",
                 "PRE-OPERs/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, CreationRegistersTheTitleAndTheRefreshOnly) {
    // The title entry alone is written, so the tree's title string has to come from registration.
    WriteText(base / "USR" / "AppStr.cfg", "\"APPLICATION_TITLE\" \"PLANT\" \"P\" \"P\" \"P\"\r\n");
    ASSERT_TRUE((AppStr = std::make_unique<TAppStrings>("USR\\AppStr.cfg"))->Load());
    // Registration adds the missing title with its default text, both in memory and in the file.
    TTreeUIForm::RegisterStrings();
    EXPECT_EQ(AppStr->GetString("TREEFORM_TITLE"), "NODES TREE");
    EXPECT_NE(ReadText(base / "USR" / "AppStr.cfg").find("\"TREEFORM_TITLE\""), std::string::npos);
    Show();
    // The caption joins the application title and the tree title with " - ".
    EXPECT_EQ(tree->Caption(), "PLANT - NODES TREE");
    // Two entries, the menu's and the tree's; the tree's is second because the menu is created
    // first.
    ASSERT_EQ(RefreshList->size(), 2u);
    EXPECT_EQ((*RefreshList)[1].Data, tree);
    EXPECT_EQ(InvalidateList->size(), 1u) << "only the menu's repaint entry";
}

TEST_F(TreeTest, F10AndTheMenuButtonGoBackToTheMenuFromEveryControl) {
    for (TControl* focus : std::initializer_list<TControl*>{&tree->TreeView1, &tree->TreeView2, &tree->Memo1,
                                                           &tree->BMenu}) {
        Show();
        focus->SetFocus();
        // F2 and F4 do nothing on this window; only the F10 below hides it.
        drive::PressKey(*tree, VK_F2);
        drive::PressKey(*tree, VK_F4);
        // A repeated key press is ignored, so a held F10 cannot also close the window that the
        // menu opens.
        drive::PressKey(*tree, VK_F10, ssRepeat);  // a held F10 went back to the menu once already
        EXPECT_TRUE(tree->Visible()) << focus->Name;
        drive::PressKey(*tree, VK_F10);
        EXPECT_FALSE(tree->Visible()) << focus->Name;
        EXPECT_TRUE(MenuForm->Visible()) << focus->Name;
    }
    Show();
    tree->BMenu.Click();
    EXPECT_FALSE(tree->Visible());
    EXPECT_TRUE(MenuForm->Visible());
    // The menu button carries tag 99.
    EXPECT_EQ(tree->BMenu.Tag, 99);
}

TEST_F(TreeTest, OperationalTreeRefusesCollapsingThePreOperationalOneDoesNot) {
    Operational({{127, 0}, {40, 40}, {41, 40}});
    SetNode(45, true, false, 45);
    Show();
    tree->TreeView1.SetFocus();
    // Left on the controller in the operational tree leaves it expanded.
    Select("ZEM");
    drive::PressKey(*tree, VK_LEFT);
    EXPECT_TRUE(Find(tree->TreeView1, "ZEM")->Expanded());
    tree->TreeView2.SetFocus();
    // In the pre-operational tree the same key does collapse the root.
    tree->TreeView2.SetSelected(tree->TreeView2.Items().GetFirstNode());
    drive::PressKey(*tree, VK_LEFT);
    EXPECT_FALSE(tree->TreeView2.Items().GetFirstNode()->Expanded());
}

TEST_F(TreeTest, MemoListsTheRowsOfTheSelectedNode) {
    WriteText(base / "USR" / "UI.csv",
              "[PARAMETRI]\r\n" + Row("TEMP", 1, "A", 4) + Row("NEG", 0, "A", 5) + Row("SMALL", 2, "A", 6) +
                  Row("SETPOINT", 1, "I", 1) + Row("SIGNED", 0, "I", 2) + Row("A VERY LONG NAME X", 0, "A", 7) +
                  Row("BLANKTYPE", 0, "", 1) + Row("VERSION", 0, "Integer", 16) + "[ZEM]\r\n" +
                  Row("OUTSIDE", 1, "A", 1) + Row("SEASON", 0, "I", 1));
    // The row file was rewritten after SetUp loaded it, so it is loaded again.
    UIFile->SetFile("UI.csv");
    ASSERT_TRUE(UIFile->Load());
    Operational({{127, 0}, {40, 40}});
    // Analog values go to addresses 4 to 7 of node 40: with one decimal, 215 reads "21.5", and
    // with two decimals, -7 reads "-0.07".
    for (auto [index, value] : {std::pair{4, 215}, {5, -5}, {6, -7}, {7, 1234}})
        FancoilData->Store(40, index, int16_t(value), TFancoil::kTypeAnalog);
    FancoilData->Store(40, 1, 21, TFancoil::kTypeInteger);
    // 0xFFFD read as a signed 16-bit integer is -3.
    FancoilData->Store(40, 2, int16_t(0xFFFD), TFancoil::kTypeInteger);
    // 0x1603 is 5635, which is shown as it is by the "Integer" row.
    FancoilData->Store(40, 16, 0x1603, TFancoil::kTypeInteger);
    FancoilData->Store(127, 1, 85, TFancoil::kTypeAnalog);
    // The same index holds an analog and an integer value apart: OUTSIDE, with type A and one
    // decimal, reads 8.5, and SEASON, with type I, reads 1.
    FancoilData->Store(127, 1, 1, TFancoil::kTypeInteger);
    Show();
    // The expected text takes its decimal point from the C locale, the same source the printed
    // values follow.
    const char dot = *std::localeconv()->decimal_point;
    auto decimal = [dot](std::string text) {
        for (char& c : text)
            if (c == '.') c = dot;
        return text;
    };

    Select("40");
    EXPECT_EQ(tree->SelectedNode, 40);
    // The label column is 13 characters: shorter names are padded with dots, and the long name is
    // cut to "A VERY LONG N". The blank type shows no value.
    EXPECT_EQ(MemoLines(tree->Memo1),
              (std::vector<std::string>{"NODE_ID......40", "TEMP........." + decimal("21.5"), "NEG..........-5",
                                        "SMALL........" + decimal("-0.07"), "SETPOINT.....21", "SIGNED.......-3",
                                        "A VERY LONG N1234", "BLANKTYPE....", "VERSION......5635"}));
    // The controller's rows come from the [ZEM] section.
    Select("ZEM");
    EXPECT_EQ(MemoLines(tree->Memo1),
              (std::vector<std::string>{"NODE_ID......127", "OUTSIDE......" + decimal("8.5"), "SEASON.......1"}));
    // The root selects node 0: only the identifier line, with no message box.
    Select("OPERATIONALs");
    EXPECT_EQ(MemoLines(tree->Memo1), (std::vector<std::string>{"NODE_ID......0"}));
    EXPECT_EQ(tree->SelectedNode, 0);
    EXPECT_TRUE(boxes.empty()) << "the root is no invalid value";
    EXPECT_EQ(tree->Memo1.SelStart(), 0);

    // A node that left: its rows read 0.
    Select("40");
    // The node leaving does not touch the memo by itself.
    SetNode(40, false, false, 40);
    EXPECT_EQ(tree->Memo1.Line(1), "TEMP........." + decimal("21.5"));
    // An explicit refresh rereads the rows; the absent node's values read 0, printed with each
    // row's decimals.
    tree->RefreshNodeValues(40);
    EXPECT_EQ(tree->Memo1.Line(1), "TEMP........." + decimal("0.0"));
    EXPECT_EQ(tree->Memo1.Line(4), "SETPOINT.....0");
}

TEST_F(TreeTest, RefreshWorksOnlyWhileTheTreeIsInFront) {
    Operational({{127, 0}, {40, 40}});
    Show();
    Select("40");
    // The time shown is recorded, so a later pass can be seen to have updated it.
    const std::string shownTime = tree->TimeShown;
    Tick();
    EXPECT_NE(tree->TimeShown, shownTime);
    EXPECT_EQ(tree->TimeShown, TimeText.Get());

    // Another window in front: no refresh work at all; the marks wait for it.
    drive::Activate(*MenuForm);
    Operational({{41, 40}});
    FancoilData->Store(40, 1, 25, TFancoil::kTypeInteger);
    FancoilData->SetChanged(40);
    const std::string time = tree->TimeShown;
    Tick(5000);
    EXPECT_EQ(tree->TimeShown, time);
    EXPECT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{ZEM/5{40/4}}");
    EXPECT_EQ(tree->Memo1.Line(1), "SETPOINT.....0") << "rows of the dist file: SETPOINT first";

    // In front again: the activation rebuilds the trees, the next tick takes the marks.
    drive::Activate(*tree);
    EXPECT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{ZEM/5{40/4{41/2}}}");
    EXPECT_EQ(tree->SelectedNode, 40) << "the selection survives leaving and coming back";
    // The value marks wait for the next pass, which then takes them, leaving both marks cleared.
    Tick();
    EXPECT_EQ(tree->Memo1.Line(1), "SETPOINT.....25");
    EXPECT_EQ(FancoilData->TakeChanged(40), 0);
    EXPECT_EQ(FancoilData->TakeChanged(127), 0);
}

TEST_F(TreeTest, ChangedSelectedNodeRewritesOnlyTheValueColumnInPlace) {
    Operational({{127, 0}, {21, 21}, {40, 21}});
    Show();
    Select("21 - Reception");
    const int lines = tree->Memo1.LineCount();
    // One line for the identifier plus one per parameter row.
    ASSERT_EQ(lines, 1 + int(UIFile->ParamRows.Count()));
    // The user overwrites a whole line; only the value part after the 13-character label column is
    // ever rewritten.
    tree->Memo1.SetLine(1, "MY OWN LABELxyz");
    // The value changes but the mark is set on another node, so the selected node's lines stay.
    FancoilData->Store(21, 1, 23, TFancoil::kTypeInteger);
    FancoilData->SetChanged(40);
    Tick();
    EXPECT_EQ(tree->Memo1.Line(1), "MY OWN LABELxyz") << "another node's change does not touch it";

    FancoilData->SetChanged(21);
    Tick();
    // "MY OWN LABELx" fills the 13-character label column, so "yz" is replaced by "23".
    EXPECT_EQ(tree->Memo1.Line(1), "MY OWN LABELx23");
    EXPECT_EQ(tree->Memo1.LineCount(), lines);
    // After the rewrite the caret sits at the stored memo caret, selecting one character.
    EXPECT_EQ(tree->Memo1.SelStart(), tree->MemoCaret);
    EXPECT_EQ(tree->Memo1.SelLength(), 1);

    // The controller changes: both trees are rebuilt, the node stays selected, the memo keeps its
    // lines.
    SetNode(45, true, false, 45);
    Tick();
    EXPECT_EQ(Dump(tree->TreeView2), "PRE-OPERs/0{45/1}");
    EXPECT_EQ(tree->SelectedNode, 21);
    EXPECT_EQ(tree->Memo1.Line(1), "MY OWN LABELx23");
    ASSERT_NE(tree->TreeView1.Selected(), nullptr);
    EXPECT_EQ(tree->TreeView1.Selected()->Text(), "21 - Reception") << "the memo's node stays highlighted";

    // The selected node leaves the operational tree.
    SetNode(21, true, false, 21);
    Tick();
    EXPECT_EQ(tree->SelectedNode, 0);
    EXPECT_EQ(MemoLines(tree->Memo1), (std::vector<std::string>{"NODE_ID......0"}));
    EXPECT_EQ(tree->TreeView1.Selected()->Text(), "OPERATIONALs");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TreeTest, NewMasterShowsAtTheNextRebuildOnly) {
    Operational({{40, 40}, {41, 40}, {50, 50}});
    Show();
    // This tick takes the controller's mark, so the later tick has only node 41's mark and
    // rebuilds nothing.
    Tick();  // takes the controller's mark
    // The master changes, but only the member's own mark is set.
    FancoilData->Store(41, 14, 50, TFancoil::kTypeInteger);
    FancoilData->SetChanged(41);
    Tick();
    EXPECT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{40/4{41/2},50/4}");
    drive::Activate(*MenuForm);
    // Leaving and coming back rebuilds the trees, and 41 moves under 50.
    drive::Activate(*tree);
    EXPECT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{40/4,50/4{41/2}}");
}

TEST_F(TreeTest, SelectedControllerIsRebuiltAndRefreshedOnTheSameTick) {
    Operational({{127, 0}});
    Show();
    Select("ZEM");
    // The installed controller row's name fills the label column exactly.
    ASSERT_EQ(tree->Memo1.Line(1).substr(0, 13), "TEMP. ESTERNA");
    // Raw 123 with one decimal is shown as 12.3.
    FancoilData->Store(127, 1, 123, TFancoil::kTypeAnalog);
    // The bitmap change and the value change reach the same pass: the rebuild keeps the controller
    // selected, and the memo shows the new value.
    Operational({{40, 40}});
    Tick();
    EXPECT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{ZEM/5{40/4}}");
    const char dot = *std::localeconv()->decimal_point;
    EXPECT_EQ(tree->Memo1.Line(1), std::string("TEMP. ESTERNA12") + dot + "3");
    EXPECT_EQ(tree->SelectedNode, 127);
}

TEST_F(TreeTest, ALabelNamingNoNodeIsAnInvalidSelection) {
    Operational({{40, 40}, {41, 40}});
    Show();
    // A label that is not a node number makes its selection invalid: a message box, then node 0.
    Find(tree->TreeView1, "41")->SetText("forty-one");
    Select("forty-one");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "VALORE NON VALIDO!");
    EXPECT_EQ(boxes[0].caption, "ATTENZIONE");
    EXPECT_EQ(tree->SelectedNode, 0);
    EXPECT_EQ(MemoLines(tree->Memo1), (std::vector<std::string>{"NODE_ID......0"}));
}

TEST_F(TreeTest, ScrollingMovesTheMemoCaretByLines) {
    Operational({{40, 40}});
    Show();
    // The lines fitting the memo are 411 pixels divided by 16-pixel lines, 25.7, rounded down to
    // 25.
    ASSERT_EQ(tree->MemoLineCount, 25) << "411 pixels of 16-pixel lines";
    Select("40");
    const int lines = tree->Memo1.LineCount();
    // 34 lines, so 34 - 25 = 9 lines can be scrolled.
    ASSERT_EQ(lines, 34);
    auto start = [&](int line) {  // character position of a line's start, plus 10
        int sum = 10;
        // Each earlier line adds its length plus 2 for the line break.
        for (int i = 0; i < line; ++i) sum += int(tree->Memo1.Line(i).size()) + 2;
        return sum;
    };
    tree->Memo1.SetFocus();
    // The bar maps position p to line n = p * 9 / 100 + 0.5, rounded down. Moving down puts the
    // caret on the last line shown, 24 lines below n, and the focus goes to the tree.
    tree->ScrollMemo1.SetPosition(100);  // n = 9: down, the caret at the last line shown
    EXPECT_EQ(tree->MemoCaret, start(9));
    EXPECT_EQ(tree->Memo1.SelStart(), start(9 + 25 - 1));
    EXPECT_TRUE(tree->TreeView1.Focused());
    EXPECT_EQ(tree->SelectedNode, 40) << "the focus moving to the tree selects nothing";
    tree->ScrollMemo1.SetPosition(40);  // n = 4: up, the caret at the first line shown
    EXPECT_EQ(tree->Memo1.SelStart(), start(4));
    EXPECT_EQ(tree->MemoCaret, start(4));
    tree->ScrollMemo1.SetPosition(60);  // n = 5 (5.4 + 0.5)
    EXPECT_EQ(tree->Memo1.SelStart(), start(5 + 25 - 1));
    // A refresh puts the caret back at the start of the top line n.
    FancoilData->SetChanged(40);
    Tick();
    EXPECT_EQ(tree->Memo1.SelStart(), start(5)) << "a refresh puts the caret back at the top line";

    // Fewer lines than fit: the caret goes to 10 moving up, to the end moving down.
    Select("OPERATIONALs");
    // The root's single line fits, so the bar is reset to 0.
    EXPECT_EQ(tree->ScrollMemo1.Position(), 0);
    tree->ScrollMemo1.SetPosition(100);
    // With fewer lines than fit, moving down puts the caret at the end of the text.
    EXPECT_EQ(tree->Memo1.SelStart(), int(tree->Memo1.Text().size()));
    tree->ScrollMemo1.SetPosition(50);
    EXPECT_EQ(tree->Memo1.SelStart(), 10);
}

TEST_F(TreeTest, ScrollingAfterARebuildKeepsTheSelectedNode) {
    Operational({{127, 0}, {40, 40}});
    Show();
    Select("40");
    tree->Memo1.SetFocus();
    Operational({{41, 40}});
    Tick();
    ASSERT_EQ(Dump(tree->TreeView1), "OPERATIONALs/0{ZEM/5{40/4{41/2}}}");
    // The scroll after the rebuild moves the focus to the tree, yet the selected node and the memo
    // stay node 40's.
    tree->ScrollMemo1.SetPosition(30);
    EXPECT_TRUE(tree->TreeView1.Focused());
    EXPECT_EQ(tree->SelectedNode, 40);
    EXPECT_EQ(tree->Memo1.Line(0), "NODE_ID......40");
}

TEST_F(TreeTest, ResizingGivesTheListsTheHeightDownToTheStatusBar) {
    Show();
    for (TControl* c : std::initializer_list<TControl*>{&tree->Memo1, &tree->ScrollMemo1, &tree->TreeView1,
                                                       &tree->TreeView2})
        EXPECT_EQ(c->Height(), 411) << c->Name;
    tree->SetClientSize(tree->ClientWidth() + 40, tree->ClientHeight() + 100);
    app->ProcessMessages();
    // 100 pixels more of client area moves the status bar down and grows the lists by 100 to 511.
    // 511 / 16 is 31.9, so 31 lines fit.
    EXPECT_EQ(tree->SBMonitor.Top(), 571);
    EXPECT_EQ(tree->Memo1.Height(), 511);
    EXPECT_EQ(tree->TreeView2.Height(), 511);
    EXPECT_EQ(tree->MemoLineCount, 31);
}

// An edit case: the label edited, the text typed, whether a refusal box is expected, the label
// found afterwards, and the expected changes to the description file.
struct EditCase {
    const char* name;
    const char* label;
    const char* typed;
    bool refused;
    const char* labelAfter;
    std::map<std::string, std::string> changes;  // key -> description ("" removes it)
};

class TreeEditTest : public TreeTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TreeEditTest, EditedLabelRewritesTheDescriptionFile) {
    const EditCase& c = GetParam();
    Operational({{127, 0}, {21, 21}, {22, 21}, {40, 21}});
    Show();
    std::map<std::string, std::string> expected = DescriptionFile();
    // The installed description file has 13 entries.
    ASSERT_EQ(expected.size(), 13u);
    for (const auto& [key, text] : c.changes) {
        // An empty description means the key must be gone.
        if (text.empty()) expected.erase(key);
        else expected[key] = text;
    }
    const std::string fileBefore = ReadText(base / "USR" / "FanStr.cfg");

    EditLabel(c.label, c.typed);
    if (c.refused) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "VALORE NON ACCETTABILE!");
        EXPECT_EQ(boxes[0].caption, "ATTENZIONE");
    } else {
        // The streamed message is evaluated only when the check fails, so it never reads an empty
        // list.
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
    EXPECT_NE(Find(tree->TreeView1, c.labelAfter), nullptr) << Dump(tree->TreeView1);
    // The edited node is cleared afterwards, whether the edit was refused or accepted.
    EXPECT_EQ(tree->EditNode, 0);
    EXPECT_EQ(DescriptionFile(), expected);
    EXPECT_FALSE(fs::exists(base / "USR" / "FanStr.cfg.bak"));
    const std::string file = ReadText(base / "USR" / "FanStr.cfg");
    // The file is rewritten even for a refused or unchanged edit, and the rewrite drops comments,
    // any entry for node 0, and the backup.
    EXPECT_NE(file, fileBefore) << "rewritten, comments gone, whatever the edit";
    EXPECT_EQ(file.find(';'), std::string::npos);
    EXPECT_EQ(file.find("\"FC0\""), std::string::npos);
    EXPECT_LT(file.find("\"FC22\""), file.find("\"FC127\"")) << "node order";

    // The next rebuild gives the label its standard form; a new start reads the same.
    drive::Activate(*MenuForm);
    drive::Activate(*tree);
    // The file is read from disk again, so a new model built from it must match the running one
    // description by description.
    FanStr = std::make_unique<TAppStrings>("USR\\FanStr.cfg");
    ASSERT_TRUE(FanStr->Load());
    TFancoil reread(*FanStr);
    for (int n : {21, 22, 40, 127}) EXPECT_EQ(reread.GetDescription(n), FancoilData->GetDescription(n)) << n;
}

// Blanks around the description are trimmed in the file, while the label keeps the typed text
// until the next rebuild. A number alone removes the key. Quotes and commas are kept. Another
// node's number, a question mark, a missing number, the root, and a description on the controller
// are all refused, with the old label put back. The controller's unchanged label is accepted.
INSTANTIATE_TEST_SUITE_P(
    Edits, TreeEditTest,
    ::testing::Values(
        EditCase{"BlanksAround", "21 - Reception", "21 -  Kitchen ", false, "21 -  Kitchen ", {{"FC21", "Kitchen"}}},
        EditCase{"NumberAlone", "21 - Reception", "21", false, "21", {{"FC21", ""}}},
        EditCase{"NewDescription", "40", "40 - Sala \"B\", lato", false, "40 - Sala \"B\", lato",
                 {{"FC40", "Sala \"B\", lato"}}},
        EditCase{"AnotherNode", "21 - Reception", "22 - Kitchen", true, "21 - Reception", {}},
        EditCase{"QuestionMark", "21 - Reception", "21 - Sala ?", true, "21 - Reception", {}},
        EditCase{"NoNumber", "22 - Ufficio 1", "Kitchen", true, "22 - Ufficio 1", {}},
        EditCase{"Root", "OPERATIONALs", "OPERATIONALs", true, "OPERATIONALs", {}},
        EditCase{"ControllerWithDescription", "ZEM", "ZEM - Supervisor", true, "ZEM", {}},
        EditCase{"ControllerUnchangedKeepsItsDescription", "ZEM", "ZEM", false, "ZEM", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeTest, FailedRewriteKeepsTheDescriptionForThisRun) {
    Operational({{21, 21}});
    Show();
    // Removing the file makes its rewrite fail.
    fs::remove(base / "USR" / "FanStr.cfg");
    EditLabel("21 - Reception", "21 - Kitchen");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SALVATAGGIO DESCRIZIONE FAN COIL FALLITO!");
    EXPECT_EQ(boxes[0].caption, "ATTENZIONE");
    // The model and the label keep the new description for this run, and no backup is left behind.
    EXPECT_EQ(FancoilData->GetDescription(21), "Kitchen");
    EXPECT_NE(Find(tree->TreeView1, "21 - Kitchen"), nullptr);
    EXPECT_FALSE(fs::exists(base / "USR" / "FanStr.cfg.bak"));
}

// ---- the shipped library on the simulated network

class TreeNetworkTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        std::string error;
        // The simulated network comes from the network.ini of the distribution's sim folder; a
        // null result carries the loader's error text.
        net = sim::Network::Load((fs::path(TELVOX_DIST_SOURCE) / "sim" / "network.ini").string(), &error);
        ASSERT_NE(net, nullptr) << error;
        // Manual time, so the bus moves only when the fixture advances it.
        net->SetTimeMode(sim::TimeMode::Manual);
        sim::Network::Install(net);
        // Zero means the library's bus thread started.
        ASSERT_EQ(_CreateCANThread(".//Morvand"), 0);
        // The library's database outlives its instance: the fresh model reads it whole.
        for (int n = 21; n < 127; ++n) _ForceNodeChanged(uint8_t(n), 0x33);
        _ForceNodeChanged(127, 0x8C);
    }
    // Bus and clock move together in 100 ms steps; the poller and the refresh follow each.
    void Run(int ms) {
        // The time runs in whole 100 ms steps, rounded up, so Run(150) makes two steps.
        for (int t = 0; t < ms; t += 100) {
            net->Advance(100 * sim::kMs);
            // The poller files the library's values into the model before the pass, so each tick
            // sees that step's bus state.
            FancoilData->Poll();
            Tick(100);
        }
    }
    // Runs until the tree shows what is expected. The library's supervision runs on its own thread,
    // which a loaded machine may keep waiting: the bound is real time, not bus time.
    bool RunUntil(const std::function<bool()>& shown) {
        // Ten seconds of real time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shown() && std::chrono::steady_clock::now() < end) {
            Run(100);
            // The short sleep gives the library's own thread time to run.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Checked once more after the loop, so a timeout returns false unless the condition has
        // just come true.
        return shown();
    }
};

TEST_F(TreeNetworkTest, NodesComeAndGoWithTheirHeartbeats) {
    Show();
    const std::string all =
        "OPERATIONALs/0{ZEM/5{21 - Reception/4{22 - Ufficio 1/2,23 - Ufficio 2/2,24 - Ufficio 3/2,"
        "25 - Sala attesa/2,26 - Corridoio PT/2},30 - Sala riunioni/4{31 - Direzione/2,32 - Segreteria/2,"
        "33 - Ufficio 4/2,34 - Archivio/2}}}";
    ASSERT_TRUE(RunUntil([&] { return Dump(tree->TreeView1) == all; })) << Dump(tree->TreeView1);
    // Node 35 is pre-operational and listed by number alone.
    EXPECT_EQ(Dump(tree->TreeView2), "PRE-OPERs/0{35/1}") << "numbers alone";

    Select("21 - Reception");
    ASSERT_TRUE(RunUntil([&] { return tree->Memo1.Line(1) == "SETPOINT.....21"; })) << tree->Memo1.Line(1);
    // The simulated device's setpoint changes, and polling must carry it to the memo.
    net->ChangeValues(21, [](sim::NodeValues& v) { v.setPoint = 24; });
    EXPECT_TRUE(RunUntil([&] { return tree->Memo1.Line(1) == "SETPOINT.....24"; })) << tree->Memo1.Line(1);

    // A device falls silent: gone after the heartbeat timeout; back with its heartbeats.
    sim::NodeFaults silent;
    silent.heartbeatStopped = true;
    net->SetFaults(22, silent);
    EXPECT_TRUE(RunUntil([&] { return !Find(tree->TreeView1, "22 - Ufficio 1"); })) << Dump(tree->TreeView1);
    // Another node leaving keeps 21 selected.
    EXPECT_EQ(tree->SelectedNode, 21);
    net->SetFaults(22, sim::NodeFaults{});
    EXPECT_TRUE(RunUntil([&] { return Dump(tree->TreeView1) == all; })) << Dump(tree->TreeView1);

    // The controller falls silent: the groups hang under the root.
    net->SetFaults(127, silent);
    // Without the controller, its members vanish and the groups hang directly under the root.
    EXPECT_TRUE(RunUntil([&] { return !Find(tree->TreeView1, "ZEM"); })) << Dump(tree->TreeView1);
    // rfind at position 0 returning 0 checks that the dump starts with the expected text.
    EXPECT_EQ(Dump(tree->TreeView1).rfind("OPERATIONALs/0{21 - Reception/4{", 0), 0u) << Dump(tree->TreeView1);
    EXPECT_EQ(tree->SelectedNode, 21);
    EXPECT_TRUE(boxes.empty());

    const QImage image = Screenshot(*tree, "tree");
    ASSERT_FALSE(image.isNull());
    // The status bar's pixel colour and the pre-operational tree's white background are checked on
    // the screenshot.
    EXPECT_EQ(image.pixelColor(tree->SBMonitor.Left() + 4, tree->SBMonitor.Top() + 8), QColor(208, 208, 255));
    EXPECT_EQ(image.pixelColor(tree->TreeView2.Left() + 50, tree->TreeView2.Top() + 300), QColor(255, 255, 255));
}

// ---- the program: start-up, F4 from the menu, the refreshed tree, F10 back, F10 to the end

using ProgramTest = InstallTest;

TEST_F(ProgramTest, F4OpensTheRefreshedTreeAndF10GoesBack) {
    const char* argv[] = {"telvox"};
    // The start-up gets a single program-name argument and must raise no message box.
    ScheduleStartup(1, argv);
    ASSERT_TRUE(boxes.empty());
    int step = 0;
    // The callback is called repeatedly while the program runs. Each step waits until the form it
    // drives is in front and has shown a time, so no key reaches a window before its first
    // refresh; zero is the expected exit code.
    EXPECT_EQ(RunProgram([&] {
        if (step == 0 && MenuForm && MenuForm->Visible() && !MenuForm->TimeShown.empty()) {
            step = 1;
            drive::PressKey(*MenuForm, VK_F4);
        } else if (step == 1 && TreeUIForm && app->ActiveForm() == TreeUIForm && !TreeUIForm->TimeShown.empty()) {
            step = 2;
            drive::PressKey(*TreeUIForm, VK_F10);
        } else if (step == 2 && app->ActiveForm() == MenuForm) {
            step = 3;
            drive::PressKey(*MenuForm, VK_F10);
        }
    }), 0);
    // All three steps ran: F4 opened the tree, F10 went back, and F10 on the menu ended the
    // program.
    EXPECT_EQ(step, 3);
    ASSERT_NE(TreeUIForm, nullptr);
    EXPECT_EQ(app->FindForm("TreeUIForm"), TreeUIForm);
    EXPECT_FALSE(TreeUIForm->Visible());
    // The caption takes its title from the installed application strings.
    EXPECT_EQ(TreeUIForm->Caption(), "TELVX - NODES TREE");
    EXPECT_EQ(Dump(TreeUIForm->TreeView1), "OPERATIONALs/0");
}
