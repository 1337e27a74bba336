// The sysop chat over a real line: the upload description door runs on the
// sysop's terminal in tmux with COM1 on listen:0, the caller dials in with a
// plain TCP socket, so every byte the caller gets can be checked. Skipped
// when tmux is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "pc/tests/host_line_support.h"
#include "tests/support/door_terminal.h"
#include "tests/support/drop_fixture.h"
#include "tests/support/real_line_caller.h"

namespace {

using terminal::kScreenTimeout;
using terminal::Screen;

// One place rubbed out: BS SP BS, whose BSs each go out as BS SP BS.
const std::string kRubOut = "\b \b \b \b";

std::string RubOut(std::size_t times) {
    std::string bytes;
    for (std::size_t i = 0; i < times; ++i) bytes += kRubOut;
    return bytes;
}

class ChatOnLine : public terminal::DoorOnTerminal {
protected:
    void SetUp() override {
        DoorOnTerminal::SetUp();
        caller.LocalMode = 0;
        caller.StatusLineOn = 1;
        caller.UserName = "Ada Quill";
    }

    // The door on the sysop's terminal, waiting on a port the system chose;
    // the caller connected to it, at the door's line input.
    void Dial() {
        tree.WriteDropFiles("1", {}, caller);
        std::remove(tree.HostPath("DIZ/File_Id.Diz").c_str());
        Start({{"DOOR_COM1", "listen:0"}});
        const Screen waiting = window->WaitForText("waiting for a caller", kScreenTimeout);
        const std::optional<uint16_t> port = terminal::ListeningPort(waiting.Text());
        ASSERT_TRUE(port.has_value()) << waiting.Text();
        const int fd = hostline::ConnectLoopback(*port);
        ASSERT_GE(fd, 0);
        line.emplace(fd);
        ASSERT_TRUE(line->WaitFor("Please enter a description")) << line->received;
        ASSERT_TRUE(line->WaitFor(":")) << line->received;
    }

    // Waits until the caller has `bytes` next, right at `from`.
    void ExpectNext(std::size_t& from, const std::string& bytes) {
        ASSERT_TRUE(line->WaitFor(bytes, realline::kWait, from)) << "caller did not get: " << testing::PrintToString(bytes) << "\nbut: "
                                          << testing::PrintToString(line->received.substr(from));
        const std::size_t at = line->received.find(bytes, from);
        EXPECT_EQ(at, from) << "before it: " << testing::PrintToString(line->received.substr(from, at - from));
        from = at + bytes.size();
    }

    std::optional<realline::Caller> line;
};

// Both sides type; the caller sees each keystroke of either side, the
// editing keys rub out on the caller's screen, a word that reaches column 80
// moves to the next row, each side's text comes in its colour (in ANSI mode
// only); ESC on the sysop's keyboard ends the chat, and so does a line exit
// from the caller (in ASC mode, where "Ending Chat." comes without its
// colour). The sysop's own keys
// (status line off and on, more time) send the caller nothing.
TEST_F(ChatOnLine, BothSidesTypeAndTheCallerSeesEveryEdit) {
    for (const char* mode : {"ANS", "ASC"}) {
        SCOPED_TRACE(mode);
        const bool ansi = std::string(mode) == "ANS";
        caller.GraphicsMode = mode;
        Dial();
        if (HasFatalFailure()) return;
        line->Send("half ");
        ASSERT_TRUE(line->WaitFor("half "));
        std::size_t at = line->received.size();

        const std::string callerColour = ansi ? "\x1B[35m" : "";
        const std::string sysopColour = ansi ? "\x1B[32m" : "";
        // Nothing before the opening: the status line keys send nothing.
        ASSERT_TRUE(window->SendKeys({"F10", "F10", "PageUp", "F1"}));
        ExpectNext(at, "\r\n\nThis is Sysop, How can I help you?\r\n" + sysopColour);

        line->Send("ab\tc");
        ExpectNext(at, callerColour + "ab      c");
        line->Send("xy\b");
        ExpectNext(at, "xy" + kRubOut);
        line->Send("\x18");  // the line is "ab" 6 spaces "cx": ten places
        ExpectNext(at, RubOut(10));
        line->Send("\r");
        ExpectNext(at, "\r\n");
        // 75 letters, a space, and a word whose fourth letter is the 80th
        // character: the space and three letters go, the word starts the
        // next row.
        line->Send(std::string(75, 'a') + " bbbb\r");
        ExpectNext(at, std::string(75, 'a') + " bbb" + RubOut(4) + "\r\nbbbb\r\n");

        ASSERT_TRUE(window->SendKeys({"hi", "BSpace", "Tab"}));
        ExpectNext(at, sysopColour + "hi" + kRubOut + "       ");
        if (ansi) {
            ASSERT_TRUE(window->SendKeys({"Escape"}));
        } else {
            // A line that is the word exit alone, from the caller.
            ASSERT_TRUE(window->SendKeys({"Enter"}));
            ExpectNext(at, "\r\n");
            line->Send("exit\r");
            ExpectNext(at, "exit\r\n");
        }
        ExpectNext(at, "\r\n\nEnding Chat.\r\n");
        if (!ansi) {
            EXPECT_EQ(line->received.find('\x1B'), std::string::npos) << "a colour sent in ASC mode";
        }

        // The sysop's screen shows the same rows.
        const Screen local = window->WaitForText("Ending Chat.", kScreenTimeout);
        EXPECT_TRUE(local.FindRow(std::string(75, 'a'))) << local.Text();
        const std::optional<std::size_t> carried = local.FindRow("bbbb");
        ASSERT_TRUE(carried.has_value()) << local.Text();
        EXPECT_EQ(local.Row(*carried), "bbbb") << local.Text();

        // The line typed before the chat is still being typed: its prompt
        // and text come again and the caller goes on; the sysop ends the call.
        ExpectNext(at, std::string(32, ' ') + ":half ");
        line->Send("after the chat");
        ExpectNext(at, "after the chat");
        EXPECT_EQ(EndWithAltX()[fixture::caller_at::ChattedFlag], 1);
        for (const char* local : {"Ada Quill", "SecLvl:[", "Left: ", "Flags:["}) {
            EXPECT_EQ(line->received.find(local), std::string::npos) << local << " reached the caller";
        }
        line.reset();
        window.reset();
    }
}

// The caller's time runs on in a chat: the two-minute warning comes in the
// middle of it, and when the sysop takes five minutes away the door ends at
// once, without a closing text, with the chat and the time in the record.
TEST_F(ChatOnLine, TimeRunsOnInAChat) {
    caller.GraphicsMode = "ASC";
    caller.SecondsLeft = 124;  // the warning four seconds in: the chat is open by then
    const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
    Dial();
    if (HasFatalFailure()) return;
    std::size_t at = line->received.size();
    ASSERT_TRUE(window->SendKeys({"F1"}));
    ExpectNext(at, "\r\n\nThis is Sysop, How can I help you?\r\n");
    ExpectNext(at, warning);
    line->Send("?");
    ExpectNext(at, "?");  // the chat goes on after the warning
    ASSERT_TRUE(window->SendKeys({"PageDown"}));
    EXPECT_TRUE(terminal::WaitForFile(tree.HostPath("rc.txt"), kScreenTimeout)) << "the door did not end";
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    line->WaitFor("anything more", std::chrono::milliseconds(300), at);
    EXPECT_EQ(line->received.substr(at), "") << "sent after the time was up";
    const std::string back = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(back.size(), fixture::kCallerSize);
    EXPECT_EQ(back[fixture::caller_at::ChattedFlag], 1);
    EXPECT_EQ(back[fixture::caller_at::CarrierLostFlag], 0);
    int32_t left = 0;
    std::memcpy(&left, back.data() + fixture::caller_at::SecondsLeft, sizeof left);
    EXPECT_EQ(left, 0) << "five minutes taken from two: none left, and no debt handed to the BBS";
}

}  // namespace
