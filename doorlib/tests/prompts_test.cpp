#include "doorlib/prompts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/tests/door_on_fake_line.h"

namespace {

using namespace inputtest;
using doorlib::Door;
using doorlib::Input;
using doorlib::Output;
using doorlib::Prompt;

constexpr std::string_view kLead = "123456789";

// Plain output, something already on row 1, the prompt begins at column 10.
class PromptTest : public ::testing::Test {
protected:
    PromptTest() {
        Line.clockRunsWhileIdle = true;  // a prompt that never ends fails at the time limit
        Door.Emulation = "ASC";
        doorlib::WriteColor(kLead);
        Line.sent.clear();
        Output.LineCount = 7;
    }

    // The prompt and its answer are gone: the row shows what was there
    // before and the output position is back where the prompt began.
    void ExpectRubbedOut() const {
        std::string row = pc::testing::ScreenRowText(1);
        EXPECT_EQ(row.substr(0, kLead.size()), kLead);
        EXPECT_EQ(row.find_first_not_of(' ', kLead.size()), std::string::npos) << row;
        EXPECT_EQ(Output.CursorCol, kLead.size() + 1);
        EXPECT_EQ(Output.LineCount, 0);
    }

    DoorSetup door;
};

size_t BackspacesOnTheLine() { return static_cast<size_t>(std::count(Line.sent.begin(), Line.sent.end(), '\b')); }

TEST_F(PromptTest, PauseWaitsForSpaceOrEnterAndIgnoresOtherKeys) {
    for (const char* answer : {"xy ", "q\r"}) {
        SCOPED_TRACE(answer);
        Line.sent.clear();
        Send(answer);
        Send("!");  // typed after the answer: stays for the next reader
        doorlib::PausePrompt();
        EXPECT_EQ(Line.sent.substr(0, 27), "(Pause)...Space to Resume: ");
        // 27 characters rubbed out, each as BS SP BS with every BS sent as BS SP BS.
        EXPECT_EQ(BackspacesOnTheLine(), 27u * 4);
        ExpectRubbedOut();
        ASSERT_EQ(Line.incoming.size(), 1u);
        Line.incoming.clear();
    }
}

TEST_F(PromptTest, MoreAnswers) {
    struct Case {
        const char* typed;
        uint8_t stop;
        uint8_t nonstop;
        const char* firstWord;
        const char* echoed;
    };
    const Case cases[] = {
        {"\r", 0, 0, "", ""},        {"Y\r", 0, 0, "Y", "Y"},     {"N\r", 1, 0, "N", "N"},
        {"n\r", 1, 0, "N", "n"},     {" n\r", 1, 0, "N", " n"},   {"NS\r", 0, 1, "NS", "NS"},
        {"ns\r", 0, 1, "NS", "ns"},  {"nsx\r", 0, 1, "NS", "ns"}, {"yes\r", 0, 0, "YE", "ye"},
        {"n s\r", 1, 0, "N", "n "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Line.sent.clear();
        doorlib::SetStopDisplay(true);
        Prompt.NonStop = 1;
        Output.LineCount = 7;
        Send(c.typed);
        doorlib::MorePrompt();
        EXPECT_EQ(Prompt.StopDisplay, c.stop);
        EXPECT_EQ(Prompt.NonStop, c.nonstop);
        EXPECT_EQ(Prompt.FirstWord, c.firstWord);
        const std::string visible = "(Pause)...More(Y/n/ns)? ";
        ASSERT_EQ(Line.sent.substr(0, visible.size()), visible);
        const std::string afterPrompt = Line.sent.substr(visible.size());
        EXPECT_EQ(afterPrompt.substr(0, afterPrompt.find('\b')), c.echoed);
        EXPECT_EQ(BackspacesOnTheLine(), (24u + std::string_view(c.echoed).size()) * 4);
        ExpectRubbedOut();
        EXPECT_TRUE(Line.incoming.empty());
    }
}

TEST_F(PromptTest, EditingTheMoreAnswer) {
    Send("a\bn\r");
    doorlib::MorePrompt();
    EXPECT_EQ(Prompt.StopDisplay, 1);
    ExpectRubbedOut();
}

TEST_F(PromptTest, SysopMacroEndsEitherWait) {
    Door.Config.SysopMacros[0] = "Hold on";
    for (void (*prompt)() : {doorlib::PausePrompt, doorlib::MorePrompt}) {
        Line.sent.clear();
        PushExtended(pc::scan::ShiftF1);
        prompt();
        EXPECT_NE(Line.sent.find("Hold on"), std::string::npos);
        EXPECT_EQ(Input.SysopInterrupt, 1);
        EXPECT_EQ(Prompt.StopDisplay, 0);
        EXPECT_EQ(Output.LineCount, 0);
    }
}

TEST(FirstWordTest, SkipsLeadingSpacesAndStopsAtTheNextOne) {
    EXPECT_EQ(doorlib::FirstWordOf("   ns more"), "NS");
    EXPECT_EQ(doorlib::FirstWordOf("  "), "");
    EXPECT_EQ(doorlib::FirstWordOf(std::string(120, 'q')), std::string(100, 'Q'));
}

}  // namespace
