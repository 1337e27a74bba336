#include "uldesc/description_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/board/keyboard.h"
#include "uldesc/tests/door_fixture.h"

namespace uldesc {
namespace {

using Lines = std::vector<std::string>;

class DescriptionListTest : public testing::LocalCallTest {};

TEST_F(DescriptionListTest, AppendLinksInOrderAndFreeAllGivesTheHeapBack) {
    const uint32_t freeBefore = pc::HeapFreeTotal();
    DescriptionLine* head = nullptr;
    Append(head, "one");
    Append(head, "");
    Append(head, std::string(300, 'x'));
    EXPECT_EQ(DescriptionLines(head), (Lines{"one", "", std::string(255, 'x')}));

    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Prev, nullptr);
    const DescriptionLine* second = head->Next;
    const DescriptionLine* third = second->Next;
    EXPECT_EQ(second->Prev, head);
    EXPECT_EQ(third->Prev, second);
    EXPECT_EQ(third->Next, nullptr);
    EXPECT_LT(pc::HeapFreeTotal(), freeBefore);

    FreeAll(head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), freeBefore);
}

TEST_F(DescriptionListTest, ClearForgetsTheNodesWithoutReleasingThem) {
    DescriptionLine* head = nullptr;
    Append(head, "kept");
    DescriptionLine* nodes = head;
    const uint32_t freeAfterAppend = pc::HeapFreeTotal();
    Clear(head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), freeAfterAppend);
    FreeAll(nodes);
}

int appendedBeforeOverflow = 0;

void AppendUntilTheHeapIsGone() {
    DescriptionLine* head = nullptr;
    for (;;) {
        Append(head, "a line of a very long description");
        ++appendedBeforeOverflow;
    }
}

TEST_F(DescriptionListTest, ExhaustedHeapIsRunTimeError203) {
    appendedBeforeOverflow = 0;
    EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "1"}, AppendUntilTheHeapIsGone), pc::kErrHeapOverflow);
    // The nodes come out of the program's own 32000 bytes, each at the size it
    // has on the PC (a 255-character string and two 4-byte pointers): 121 fit.
    EXPECT_EQ(appendedBeforeOverflow, kHeapLimit / 264);
}

TEST(UploadFileNameTest, TakesAtMostTwelveCharactersAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\UPLOAD\\VERYLONGNAME.ZIP", "VERYLONGNAME"},
        {"C:\\UPLOAD\\A.ZIP", "A.ZIP"},
        {"C:\\A\\B\\TOOLS.ARJ", "TOOLS.ARJ"},
        {"NOBACKSLASHNAME.ZIP", "NOBACKSLASHN"},
        {"C:\\UPLOAD\\", ""},
        {"", ""},
        // Host paths, as a BBS on the host writes them, and mixed ones.
        {"/srv/bbs/up/DEMO.ZIP", "DEMO.ZIP"},
        {"/srv/bbs/up/VERYLONGNAME.ZIP", "VERYLONGNAME"},
        {"C:\\UP/IN\\TOOLS.ARJ", "TOOLS.ARJ"},
        {"C:/UP\\IN/TOOLS.ARJ", "TOOLS.ARJ"},
    };
    for (const Case& c : cases) EXPECT_EQ(UploadFileName(c.path), c.name) << c.path;
}

TEST_F(DescriptionListTest, ReadsDosTextFileLines) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"first\r\nsecond\r\n\x1a", {"first", "second"}},
        {"before\r\n\x1a" "after\r\n", {"before"}},
        {"\r\n", {""}},
        {std::string(300, 'L') + "\r\nnext\r\n", {std::string(255, 'L'), "next"}},
        {"lone\nfeed\r\nend", {"lone", "feed", "end"}},  // a Unix line end ends a line too
        {"", {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Dir().Write("DIZ.TXT", cases[i].bytes);
        DescriptionLine* head = nullptr;
        ReadDescriptionFile(head, "DIZ.TXT");
        EXPECT_EQ(DescriptionLines(head), cases[i].lines) << "case " << i;
        FreeAll(head);
    }
}

void ReadMissingFile() {
    DescriptionLine* head = nullptr;
    ReadDescriptionFile(head, "NOSUCH.DIZ");
}

TEST_F(DescriptionListTest, MissingFileEndsThroughTheIoCheck) {
    EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "1"}, ReadMissingFile), 2);
}

DescriptionLine* written = nullptr;

void WriteDizFile() { WriteDescriptionFile(written, "File_Id.Diz"); }

TEST_F(DescriptionListTest, WriteReplacesTheFileWithOneDosLinePerNode) {
    Dir().Write("File_Id.Diz", "an old and much longer description\r\nof two lines\r\n");
    written = nullptr;
    Append(written, "new one");
    Append(written, "");
    Append(written, "-- tag --");
    EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "1"}, WriteDizFile), 0);
    FreeAll(written);
    EXPECT_EQ(Dir().Read("File_Id.Diz"), "new one\r\n\r\n-- tag --\r\n");
    EXPECT_FALSE(Dir().Exists("NODE1.$$$"));
}

TEST_F(DescriptionListTest, ShowNumberedSendsHeaderAndNumberedLinesUnchanged) {
    DescriptionLine* head = nullptr;
    for (int i = 1; i <= 100; ++i) Append(head, i == 2 ? "@X0Ecolour code" : "line " + std::to_string(i));
    ShowNumbered(head);
    FreeAll(head);
    const std::string sent = Captured();
    EXPECT_EQ(sent.rfind("   (" + std::string(45, '-') + ")\r\n01) line 1\r\n02) @X0Ecolour code\r\n", 0), 0u);
    EXPECT_NE(sent.find("\r\n09) line 9\r\n10) line 10\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\n99) line 99\r\n100) line 100\r\n"), std::string::npos);
}

TEST_F(DescriptionListTest, ShowNumberedKeepsTheLineEndOfAFullLengthLine) {
    DescriptionLine* head = nullptr;
    Append(head, std::string(255, 'W'));
    Append(head, "short");
    ShowNumbered(head);
    FreeAll(head);
    const std::string sent = Captured();
    EXPECT_NE(sent.find("01) " + std::string(251, 'W') + "\r\n02) short\r\n"), std::string::npos);
}

TEST_F(DescriptionListTest, EnterDescriptionTakesLinesUntilAnEmptyOne) {
    pc::ScriptText("Harbour tools\r" + std::string(46, 'z') + "\r\r");
    DescriptionLine* head = nullptr;
    EnterDescription(head);
    EXPECT_EQ(DescriptionLines(head), (Lines{"Harbour tools", std::string(45, 'z')}));
    FreeAll(head);

    const std::string prompt = std::string(32, ' ') + ":";
    const std::string expected = "Please enter a description, Press (Return) alone to end.\r\n" +
                                 std::string(32, ' ') + "[" + std::string(45, '-') + "]\r\n" + prompt +
                                 "Harbour tools\r\n" + prompt + std::string(45, 'z') + "\r\n" + prompt +
                                 "\r\n\r\n";
    const std::string sent = Captured();
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(sent.substr(sent.size() - expected.size()), expected);
}

// A description never takes the heap's last node: a file is read, and typed
// lines are taken, while a line fits with room left for the tag line; the
// caller is told it is full and the run goes on.
std::vector<std::string> LongDescriptionKept;
void ReadLongFileThenTagLine() {
    DescriptionLine* head = nullptr;
    ReadDescriptionFile(head, "LONG.DIZ");
    Append(head, "the tag line");
    LongDescriptionKept = DescriptionLines(head);
    FreeAll(head);
}
void TypeLongDescriptionThenTagLine() {
    DescriptionLine* head = nullptr;
    EnterDescription(head);
    Append(head, "the tag line");
    LongDescriptionKept = DescriptionLines(head);
    FreeAll(head);
}

TEST_F(DescriptionListTest, LongDescriptionStopsWhereTheTagLineStillFits) {
    const size_t fit = kHeapLimit / 264 - 1;  // 120 and the tag line
    std::string typed;
    std::string dosLines;
    Lines expected;
    for (size_t i = 1; i <= 300; ++i) {
        typed += "line " + std::to_string(i) + "\r";
        dosLines += "line " + std::to_string(i) + "\r\n";
        if (i <= fit) expected.push_back("line " + std::to_string(i));
    }
    expected.push_back("the tag line");
    Dir().Write("LONG.DIZ", dosLines);
    struct Case {
        void (*body)();
        std::string keys;
    };
    for (const Case& c : {Case{ReadLongFileThenTagLine, ""}, Case{TypeLongDescriptionThenTagLine, typed}}) {
        LongDescriptionKept.clear();
        RestartCapture();
        pc::ScriptText(c.keys);
        EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "1"}, c.body), 0);
        EXPECT_EQ(LongDescriptionKept, expected);
        EXPECT_NE(Captured().find("(The description is full.)\r\n"), std::string::npos);
        pc::ResetKeyboard();  // the typed lines not taken
    }
}

// The sysop's macro in the middle of the caller's line, and another on the
// empty line after it: the caller's line is kept whole, and only the
// caller's own empty line ends the description.
TEST_F(DescriptionListTest, SysopMacrosKeepTheCallersLine) {
    doorlib::Door.Config.SysopMacros[0] = "Sysop here";
    pc::ScriptText("hel");
    pc::ScriptKey({0, pc::scan::ShiftF1});
    pc::ScriptText("lo\r");
    pc::ScriptKey({0, pc::scan::ShiftF1});
    pc::ScriptText("again\r\r");
    DescriptionLine* head = nullptr;
    EnterDescription(head);
    EXPECT_EQ(DescriptionLines(head), (Lines{"hello", "again"}));
    FreeAll(head);
}

TEST_F(DescriptionListTest, ReturnAtOnceGivesAnEmptyDescription) {
    pc::ScriptText("\r");
    DescriptionLine* head = nullptr;
    EnterDescription(head);
    EXPECT_EQ(head, nullptr);
}

}  // namespace
}  // namespace uldesc
