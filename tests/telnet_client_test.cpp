// A caller with the Debian telnet client: the upload description door runs
// in one tmux window on the sysop's terminal with COM1 on telnet+listen, the
// client in another window dials in. Skipped when tmux or telnet is missing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/door_terminal.h"
#include "tests/support/drop_fixture.h"

namespace {

using terminal::kScreenTimeout;
using terminal::Screen;
using terminal::TmuxWindow;

class TelnetCaller : public terminal::DoorWithTelnetCaller {
protected:
    // The door on the sysop's terminal, waiting for its caller on a port the
    // system chose; then the client in a window of its own.
    void Dial() {
        program::Environment env = program::WithVariable(tree.DoorEnvironment(), "DOOR_SCREEN", "tty");
        env = program::WithVariable(env, "DOOR_COM1", "telnet+listen:0");
        window.emplace(tmux_, terminal::WriteDoorScript(tree, DOORS_ULDESC, {"1"}, env));
        ASSERT_TRUE(window->started());
        const Screen waiting = window->WaitForText("waiting for a caller", kScreenTimeout);
        const std::optional<uint16_t> listening = terminal::ListeningPort(waiting.Text());
        ASSERT_TRUE(listening.has_value()) << waiting.Text();
        const std::string port = std::to_string(*listening);
        // The window stays after the call, so the caller's last screen can be read.
        tree.Write("telnet.sh", terminal::ShellQuote(telnet_) + " 127.0.0.1 " + port + "\nexec sleep 600\n");
        client.emplace(tmux_, tree.HostPath("telnet.sh"));
        ASSERT_TRUE(client->started());
    }

    std::optional<TmuxWindow> client;
};

TEST_F(TelnetCaller, SeesTheDescriptionInColourAndAnswersYes) {
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("DIZ/File_Id.Diz", "HARBOUR TOOLS v1.2\r\nSmall tools for sysops\r\n");
    Dial();
    const Screen asked = client->WaitForText("Do you want to use this description?", kScreenTimeout);
    ASSERT_TRUE(asked.FindRow("Do you want to use this description?")) << asked.Text();
    terminal::ExpectColours(asked, "Tallyport Upload Describer", 3, 4);
    EXPECT_TRUE(asked.FindRow("01) HARBOUR TOOLS v1.2")) << asked.Text();
    EXPECT_TRUE(asked.FindRow("02) Small tools for sysops")) << asked.Text();
    ASSERT_TRUE(client->SendKeys({"y"}));
    const Screen used = client->WaitForText("Using Included Diz.", kScreenTimeout);
    EXPECT_TRUE(used.FindRow("Using Included Diz.")) << used.Text();
    WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"),
              "HARBOUR TOOLS v1.2\r\nSmall tools for sysops\r\n-- Sent to The Quiet Harbour BBS --\r\n");
}

// The sysop opens a chat with F1 while the caller types a description; both
// type, the caller pastes a long line, both screens show both sides in their
// colours; F1 closes it and Alt-X ends the call with ChattedFlag set.
TEST_F(TelnetCaller, SysopChatWhileTheCallerTypes) {
    tree.WriteDropFiles("1", {}, caller);
    Dial();
    Screen screen = client->WaitForText("Please enter a description", kScreenTimeout);
    ASSERT_TRUE(screen.FindRow("Please enter a description")) << screen.Text();
    ASSERT_TRUE(client->SendKeys({"half a "}));
    client->WaitForText("half a", kScreenTimeout);

    ASSERT_TRUE(window->SendKeys({"F1"}));
    for (TmuxWindow* side : {&*window, &*client}) {
        screen = side->WaitForText("This is Sysop, How can I help you?", kScreenTimeout);
        EXPECT_TRUE(screen.FindRow("This is Sysop, How can I help you?")) << screen.Text();
    }
    ASSERT_TRUE(client->SendKeys({"hello sysop", "Enter"}));
    window->WaitForText("hello sysop", kScreenTimeout);
    ASSERT_TRUE(window->SendKeys({"hi caller", "Enter"}));
    std::string pasted;
    for (int word = 10; word < 60; ++word) pasted += "w" + std::to_string(word) + " ";
    ASSERT_TRUE(client->SendKeys({pasted}));

    for (TmuxWindow* side : {&*window, &*client}) {
        screen = side->WaitForText("w59", kScreenTimeout);
        EXPECT_TRUE(screen.FindRow("hello sysop")) << screen.Text();
        EXPECT_TRUE(screen.FindRow("hi caller")) << screen.Text();
        std::string all;
        for (std::size_t row = 0; row < screen.rows.size(); ++row) all += screen.Row(row) + " ";
        std::size_t at = 0;
        for (int word = 10; word < 60; ++word) {
            at = all.find("w" + std::to_string(word) + " ", at);
            ASSERT_NE(at, std::string::npos) << "w" << word << " missing:\n" << screen.Text();
        }
    }
    screen = client->WaitForText("w59", kScreenTimeout);
    // Each side in its colour on the terminal's own background.
    terminal::ExpectColours(screen, "hello sysop", 5, terminal::kDefaultColour);
    terminal::ExpectColours(screen, "hi caller", 2, terminal::kDefaultColour);

    ASSERT_TRUE(window->SendKeys({"F1"}));
    screen = client->WaitForText("Ending Chat.", kScreenTimeout);
    EXPECT_TRUE(screen.FindRow("Ending Chat.")) << screen.Text();
    const std::string back = EndWithAltX();
    EXPECT_EQ(back[fixture::caller_at::ChattedFlag], 1);
    EXPECT_EQ(back[fixture::caller_at::CarrierLostFlag], 0);
}

}  // namespace
