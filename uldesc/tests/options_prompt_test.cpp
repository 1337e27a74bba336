#include "uldesc/options_prompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/keyboard.h"
#include "uldesc/tests/door_fixture.h"

namespace uldesc {
namespace {

using Lines = std::vector<std::string>;

const std::string kMenuBlock = "\r\nFileID Options: (Y)es,(N)o,(A)ll,(E)dit,(P)rivate\r\n";

std::string Prompt(int secondsLeft) {
    return "(" + std::to_string(secondsLeft) + " secs left), Do you want to use this description? ";
}

std::string Erased(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += "\b \b";
    return bytes;
}

class OptionsPromptTest : public testing::LocalCallTest {};

TEST_F(OptionsPromptTest, AnswerKeysEndThePromptWithTheirEcho) {
    struct Case {
        const char* keys;
        uint8_t choice;
        const char* echo;
        int promptsShown;
    };
    const Case cases[] = {
        {"y", 'y', "Yes", 1}, {"\r", 'Y', "Yes", 1},   {"N", 'N', "No", 1},  {"E", 'E', "Edit", 1},
        {"p", 'p', "Private", 1}, {"A", 'A', "All", 1}, {"Xn", 'n', "No", 2}, {"?!a", 'a', "All", 3},
    };
    for (const Case& c : cases) {
        RestartCapture();
        pc::ScriptText(c.keys);
        uint8_t choice = 0;
        OptionsPrompt(choice);
        EXPECT_EQ(choice, c.choice) << c.keys;

        std::string expected = kMenuBlock + Prompt(5);
        for (int shown = 1; shown < c.promptsShown; ++shown) {
            expected += Erased(Prompt(5).size()) + Prompt(5 - shown);
        }
        expected += std::string(c.echo) + "\r\n";
        EXPECT_EQ(Captured(), expected) << c.keys;
    }
}

TEST_F(OptionsPromptTest, CountDownWithoutAKeyAnswersYesAfterSixSeconds) {
    LetClockRun();
    const uint32_t start = pc::BiosTicks();
    uint8_t choice = 0;
    OptionsPrompt(choice);
    EXPECT_EQ(choice, 'Y');
    // Six steps of one second each on the tick counter (each ends a few
    // ticks after its second, as the clock here moves at every poll point),
    // not a count of polls.
    const uint32_t ticks = pc::BiosTicks() - start;
    EXPECT_GE(ticks, 6u * 182u / 10u);
    EXPECT_LT(ticks, 12u * 182u / 10u);

    std::string expected = kMenuBlock + Prompt(5);
    for (int n = 4; n >= 0; --n) expected += Erased(Prompt(n + 1).size()) + Prompt(n);
    expected += "Yes\r\n";
    EXPECT_EQ(Captured(), expected);
}

bool ScreenShows(const std::string& text) {
    for (uint8_t row = 1; row <= 25; ++row) {
        if (pc::testing::ScreenRowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(OptionsPromptTest, KeyWhileZeroIsShownStillAnswers) {
    // The sysop presses E once the last step of the count-down is on screen.
    bool pressed = false;
    LetClockRun([&pressed] {
        if (!pressed && ScreenShows("(0 secs left)")) {
            pc::PushKey({'e', 0x12});
            pressed = true;
        }
    });
    uint8_t choice = 0;
    OptionsPrompt(choice);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(choice, 'e');
    const std::string sent = Captured();
    EXPECT_NE(sent.find(Prompt(0) + "Edit\r\n"), std::string::npos) << sent;
}

TEST_F(OptionsPromptTest, ReEnterDropsTheOldLinesForTheTypedOnes) {
    const uint32_t freeEmpty = pc::HeapFreeTotal();
    DescriptionLine* head = nullptr;
    Append(head, "old one");
    Append(head, "old two");
    const uint32_t freeWithTwo = pc::HeapFreeTotal();
    pc::ScriptText("fresh\r\r");
    ReEnterDescription(head);
    EXPECT_EQ(DescriptionLines(head), (Lines{"fresh"}));
    EXPECT_GT(pc::HeapFreeTotal(), freeWithTwo);
    FreeAll(head);
    EXPECT_EQ(pc::HeapFreeTotal(), freeEmpty);
}

TEST_F(OptionsPromptTest, MarkAllCreatesTheMarkerNamedWithTheArgumentAsTyped) {
    EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "01"}, MarkAll), 0);
    EXPECT_EQ(Dir().Read("allupmrk.01"), "upload all\r\n");
    EXPECT_FALSE(Dir().Exists("allupmrk.1"));
}

// The command interpreter's stand-in records the arguments it was given,
// one bracketed word each, a line per run.
class MoveToHoldTest : public testing::LocalCallTest {
protected:
    void SetUp() override {
        testing::LocalCallTest::SetUp();
        ASSERT_EQ(mkdir((Dir().path() + "/HOLD").c_str(), 0755), 0);
        Dir().Write("comspec.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" +
                                      Dir().path() + "/runs.txt\"\necho >> \"" + Dir().path() +
                                      "/runs.txt\"\n");
        ASSERT_EQ(chmod((Dir().path() + "/comspec.sh").c_str(), 0755), 0);
        setenv("COMSPEC", (Dir().path() + "/comspec.sh").c_str(), 1);
        setenv("SYSTEM", "C:\\NIGHT BBS", 1);
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        unsetenv("SYSTEM");
        testing::LocalCallTest::TearDown();
    }
};

// The hold folder keeps the upload's whole name (the caller sees the
// 12-character one), and the index beside the list says whose each
// description is.
TEST_F(MoveToHoldTest, AppendsToTheHoldListAndRunsTheBatchFileWithTwoArguments) {
    DescriptionLine* head = nullptr;
    Append(head, "First tool");
    Append(head, "");
    MoveToHold(head, "C:\\UPLOAD\\VERYLONGNAME.ZIP", "HOLD");
    EXPECT_EQ(Dir().Read("HOLD/Dir0.Txt"), "First tool\r\n\r\n");
    FreeAll(head);

    Append(head, "Second tool");
    MoveToHold(head, "C:\\UP LOAD\\B.ZIP", "HOLD");
    FreeAll(head);
    EXPECT_EQ(Dir().Read("HOLD/Dir0.Txt"), "First tool\r\n\r\nSecond tool\r\n");

    EXPECT_EQ(Dir().Read("runs.txt"),
              "[/C][C:\\NIGHT BBS\\Fmove.Bat][C:\\UPLOAD\\VERYLONGNAME.ZIP][HOLD\\VERYLONGNAME.ZIP]\n"
              "[/C][C:\\NIGHT BBS\\Fmove.Bat][C:\\UP LOAD\\B.ZIP][HOLD\\B.ZIP]\n");
    EXPECT_EQ(Dir().Read("HOLD/Dir0.Idx"), "VERYLONGNAME.ZIP\r\n  First tool\r\n  \r\nB.ZIP\r\n  Second tool\r\n");
    EXPECT_EQ(Captured(),
              "\r\nMoving VERYLONGNAME to Sysop's Hold Directory...Ok\r\n"
              "\r\nMoving B.ZIP to Sysop's Hold Directory...Ok\r\n");
}

TEST_F(MoveToHoldTest, EmptyDescriptionStillCreatesTheListAndRunsTheBatchFile) {
    MoveToHold(nullptr, "C:\\UPLOAD\\A.ZIP", "HOLD");
    EXPECT_TRUE(Dir().Exists("HOLD/Dir0.Txt"));
    EXPECT_EQ(Dir().Read("HOLD/Dir0.Txt"), "");
    EXPECT_EQ(Dir().Read("runs.txt"), "[/C][C:\\NIGHT BBS\\Fmove.Bat][C:\\UPLOAD\\A.ZIP][HOLD\\A.ZIP]\n");
}

// A move that did not happen is not "Ok": no command interpreter, or a batch
// file that ends with an exit code other than 0.
TEST_F(MoveToHoldTest, FailedMoveIsNotOk) {
    Dir().Write("failing.sh", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(chmod((Dir().path() + "/failing.sh").c_str(), 0755), 0);
    for (const char* comspec : {static_cast<const char*>(nullptr), "failing.sh"}) {
        if (comspec == nullptr) {
            unsetenv("COMSPEC");
        } else {
            setenv("COMSPEC", (Dir().path() + "/" + comspec).c_str(), 1);
        }
        DescriptionLine* head = nullptr;
        Append(head, "Not held");
        EXPECT_FALSE(MoveToHold(head, "C:\\UPLOAD\\A.ZIP", "HOLD"));
        FreeAll(head);
    }
    EXPECT_FALSE(Dir().Exists("runs.txt"));
    // Only what is in the hold folder is listed.
    EXPECT_FALSE(Dir().Exists("HOLD/Dir0.Txt"));
    EXPECT_FALSE(Dir().Exists("HOLD/Dir0.Idx"));
    EXPECT_EQ(Captured(), "\r\nMoving A.ZIP to Sysop's Hold Directory...Failed!\r\n"
                          "\r\nMoving A.ZIP to Sysop's Hold Directory...Failed!\r\n");
}

}  // namespace
}  // namespace uldesc
