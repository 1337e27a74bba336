// A caller with the Debian telnet client: the upload description door runs
// in one tmux window on the sysop's terminal with COM1 on telnet+listen, the
// client in another window dials in. Skipped when tmux or telnet is missing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
    void Dial(const char* wiring = "telnet+listen:0") {
        program::Environment env = program::WithVariable(tree.DoorEnvironment(), "DOOR_SCREEN", "tty");
        env = program::WithVariable(env, "DOOR_COM1", wiring);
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

// The Backspace key of the Debian telnet client sends DEL: it rubs out on
// the line. A sysop macro in the middle of the caller's line, and another on
// the empty line after it, leave the caller typing the same line: only the
// caller's own empty line ends the description.
TEST_F(TelnetCaller, BackspaceAndSysopMacrosKeepTheCallersLine) {
    const std::string macro = "One moment please.";
    fixture::NodeConfigFields config;
    config.SysopMacros[0] = macro;
    tree.WriteDropFiles("1", config, caller);
    Dial();
    client->WaitForText("Please enter a description", kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"wrld", "BSpace", "BSpace", "BSpace", "or"}));
    client->WaitForText(":wor", kScreenTimeout);
    const auto macrosShown = [&macro](std::size_t count) {
        return [&macro, count](const Screen& screen) {
            std::size_t rows = 0;
            for (std::size_t row = 0; row < screen.rows.size(); ++row) rows += screen.Row(row).find(macro) != std::string::npos;
            return rows >= count;
        };
    };
    ASSERT_TRUE(window->SendKeys({"S-F1"}));
    client->WaitFor(macrosShown(1), kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"ld", "Enter"}));
    client->WaitForText(":world", kScreenTimeout);
    ASSERT_TRUE(window->SendKeys({"S-F1"}));
    client->WaitFor(macrosShown(2), kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"again", "Enter", "Enter"}));
    const Screen asked = client->WaitForText("Do you want to use this description?", kScreenTimeout);
    EXPECT_TRUE(asked.FindRow("01) world")) << asked.Text();
    EXPECT_TRUE(asked.FindRow("02) again")) << asked.Text();
    ASSERT_TRUE(client->SendKeys({"y"}));
    client->WaitForText("Using Included Diz.", kScreenTimeout);
    WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "world\r\nagain\r\n-- Sent to The Quiet Harbour BBS --\r\n");
}

// A description of block, shade and box characters and an accented letter,
// as code page 437 bytes in the file.
const std::string kArtDescription =
    "\xB0\xB1\xB2\xDB HARBOUR \xC9\xCD\xCD\xBB\r\n"
    "\xBA Caf\x82 \xBA \x10\x11\r\n"
    "\xC8\xCD\xCD\xBC \xC4\xC5\xFE\r\n";
const std::vector<std::string> kArtShown = {"01) ░▒▓█ HARBOUR ╔══╗", "02) ║ Café ║ ►◄", "03) ╚══╝ ─┼■"};

// Every row of the caller's screen that holds one of `shown` is the row the
// sysop's screen has for it, glyph for glyph.
void ExpectSameRows(const Screen& caller, const Screen& sysop, const std::vector<std::string>& shown) {
    for (const std::string& text : shown) {
        const std::optional<std::size_t> callerRow = caller.FindRow(text);
        const std::optional<std::size_t> sysopRow = sysop.FindRow(text);
        ASSERT_TRUE(callerRow.has_value()) << text << "\n" << caller.Text();
        ASSERT_TRUE(sysopRow.has_value()) << text << "\n" << sysop.Text();
        EXPECT_EQ(caller.Row(*callerRow), sysop.Row(*sysopRow));
    }
}

class Utf8Caller : public TelnetCaller {
protected:
    // The art description shown to the client on `wiring`, row for row as
    // the sysop's screen shows it.
    void ShowArt(const char* wiring, Screen& asked) {
        tree.WriteDropFiles("1", {}, caller);
        tree.Write("DIZ/File_Id.Diz", kArtDescription);
        Dial(wiring);
        asked = client->WaitForText("Do you want to use this description?", kScreenTimeout);
        ASSERT_TRUE(asked.FindRow("Do you want to use this description?")) << asked.Text();
        ExpectSameRows(asked, window->WaitForText("Do you want to use this description?", kScreenTimeout), kArtShown);
    }
};

// A caller whose terminal is UTF-8 (the client in tmux) on a utf8+ line sees
// the art as the sysop sees it, types a description with é in it, rubs one
// é out with a single Backspace (the client's key sends DEL), and the file
// holds code page 437.
TEST_F(Utf8Caller, SeesTheArtAndTypesCodePage437) {
    Screen asked;
    ASSERT_NO_FATAL_FAILURE(ShowArt("utf8+telnet+listen:0", asked));

    ASSERT_TRUE(client->SendKeys({"n"}));
    client->WaitForText("Please enter a description", kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"Café", "Enter"}));
    client->WaitForText("Café", kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"Caf", "é", "BSpace", "e!", "Enter"}));
    client->WaitForText("Cafe!", kScreenTimeout);
    ASSERT_TRUE(client->SendKeys({"Enter"}));
    const Screen again = client->WaitForText("Do you want to use this description?", kScreenTimeout);
    EXPECT_TRUE(again.FindRow("01) Café")) << again.Text();
    EXPECT_TRUE(again.FindRow("02) Cafe!")) << again.Text();
    ASSERT_TRUE(client->SendKeys({"y"}));
    client->WaitForText("Using Included Diz.", kScreenTimeout);
    WaitForEnd();
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "Caf\x82\r\nCafe!\r\n-- Sent to The Quiet Harbour BBS --\r\n");
}

// autoutf8+: the door asks the client's UTF-8 terminal and finds it UTF-8;
// the question leaves nothing on the caller's screen.
TEST_F(Utf8Caller, AutoFindsTheUtf8Terminal) {
    Screen asked;
    ASSERT_NO_FATAL_FAILURE(ShowArt("autoutf8+telnet+listen:0", asked));
    // The probe's ░ (or its three code page 437 glyphs) is gone.
    EXPECT_FALSE(asked.FindRow("Γûæ")) << asked.Text();
    EXPECT_EQ(asked.Text().find("░"), asked.Text().find("░▒▓█")) << asked.Text();
    ASSERT_TRUE(client->SendKeys({"y"}));
    client->WaitForText("Using Included Diz.", kScreenTimeout);
    WaitForEnd();
}

}  // namespace
