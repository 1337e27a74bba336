#include "doorlib/shared_text_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doorlib/door_state.h"
#include "doorlib/line_input.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/machine.h"
#include "pc/testing/testing.h"

namespace {

class SharedTextDriverTest : public ::testing::Test {
protected:
    SharedTextDriverTest() { doorlib::InstallSharedTextDriver(); }

    // Opens `name` in the scratch folder for appending, writes `text`, closes.
    uint16_t AppendTo(const std::string& name, const std::string& text) {
        doorlib::AssignTextFile(file, name);
        const uint16_t error = pc::AppendText(file);
        if (error != pc::kDosOk) return error;
        EXPECT_EQ(pc::TextPut(file, text), pc::kDosOk);
        return pc::CloseText(file);
    }

    uint32_t NotedLookBack() const {
        uint32_t position = 0;
        for (int i = 0; i < 4; ++i) position |= static_cast<uint32_t>(file.userData[i]) << (8 * i);
        return position;
    }

    pc::testing::ScratchDir scratch;
    fixture::WholeMachine machine;
    pc::TextFileRecord file;
};

TEST_F(SharedTextDriverTest, AppendCutsAtTheLastCtrlZOfTheFinal128Bytes) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        uint32_t lookBack;
    };
    std::string withTail = std::string(250, 'a') + '\x1a' + std::string(49, 'b');
    std::string twoCtrlZ = std::string(100, 'a') + '\x1a' + std::string(99, 'b') + '\x1a' + "cc";
    std::string earlyCtrlZ = std::string(10, 'a') + '\x1a' + std::string(189, 'b');
    const Case cases[] = {
        {"Ctrl-Z last", "abc\x1a", "abc+", 0},
        {"300 bytes, Ctrl-Z at 250", withTail, std::string(250, 'a') + "+", 172},
        {"the last of two is taken", twoCtrlZ, twoCtrlZ.substr(0, 200) + "+", 75},
        {"Ctrl-Z before the final 128 bytes stays", earlyCtrlZ, earlyCtrlZ + "+", 72},
        {"no Ctrl-Z", "abc", "abc+", 0},
        {"empty file", "", "+", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.Write("CAP.TXT", c.before);
        ASSERT_EQ(AppendTo("CAP.TXT", "+"), pc::kDosOk);
        EXPECT_EQ(scratch.Read("CAP.TXT"), c.after);
        EXPECT_EQ(NotedLookBack(), c.lookBack);
        EXPECT_EQ(file.mode, pc::kTextClosed);
    }
}

TEST_F(SharedTextDriverTest, AppendOpenAloneAlreadyCuts) {
    scratch.Write("CAP.TXT", std::string(250, 'a') + '\x1a' + std::string(49, 'b'));
    doorlib::AssignTextFile(file, "CAP.TXT");
    ASSERT_EQ(pc::AppendText(file), pc::kDosOk);
    EXPECT_EQ(file.mode, pc::kTextOutput);
    EXPECT_EQ(scratch.Read("CAP.TXT").size(), 250u);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
}

TEST_F(SharedTextDriverTest, AppendToAMissingFileCreatesIt) {
    doorlib::AssignTextFile(file, "NEW.TXT");
    ASSERT_EQ(pc::AppendText(file), pc::kDosOk);
    EXPECT_EQ(file.mode, pc::kTextOutput);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    ASSERT_TRUE(scratch.Exists("NEW.TXT"));
    EXPECT_EQ(scratch.Read("NEW.TXT"), "");
}

TEST_F(SharedTextDriverTest, ReadingUsesTheOpenModeAndEndsWithAnEmptyBlock) {
    scratch.Write("DATA.TXT", std::string(256, 'd'));
    std::filesystem::permissions(scratch.path() + "/DATA.TXT", std::filesystem::perms::owner_read);
    // A read-only file: the default mode asks for read-write access and is refused.
    doorlib::AssignTextFile(file, "DATA.TXT");
    EXPECT_EQ(pc::ResetText(file), pc::kDosAccessDenied);
    doorlib::AssignTextFile(file, "DATA.TXT");
    pc::FileOpenMode = 0x40;  // read only, deny none: enough for reading
    ASSERT_EQ(pc::ResetText(file), pc::kDosOk);
    pc::FileOpenMode = 2;
    EXPECT_EQ(file.mode, pc::kTextInput);
    EXPECT_EQ(file.inOutRoutine, &doorlib::TextReadBlock);
    EXPECT_EQ(file.flushRoutine, &doorlib::TextFlush);
    EXPECT_EQ(file.closeRoutine, &doorlib::TextClose);
    for (uint16_t expected : {128, 128, 0}) {
        ASSERT_EQ(doorlib::TextReadBlock(file), pc::kDosOk);
        EXPECT_EQ(file.bufferEnd, expected);
        EXPECT_EQ(file.bufferPos, 0);
    }
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
}

TEST_F(SharedTextDriverTest, OpenFailuresAreReported) {
    doorlib::AssignTextFile(file, "MISSING.TXT");
    EXPECT_EQ(pc::ResetText(file), pc::kDosFileNotFound);
    doorlib::AssignTextFile(file, "NODIR\\X.TXT");
    EXPECT_EQ(pc::AppendText(file), pc::kDosPathNotFound);
}

TEST_F(SharedTextDriverTest, RewriteTruncatesAndWritesOnClose) {
    scratch.Write("OUT.TXT", "old content");
    doorlib::AssignTextFile(file, "OUT.TXT");
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(file.inOutRoutine, &doorlib::TextWriteBlock);
    ASSERT_EQ(pc::TextPutLine(file, "new"), pc::kDosOk);
    EXPECT_EQ(scratch.Read("OUT.TXT"), "");  // flush writes nothing
    ASSERT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(scratch.Read("OUT.TXT"), "new\r\n");
}

TEST_F(SharedTextDriverTest, ShortWriteIsDiskWriteError) {
    doorlib::AssignTextFile(file, "/dev/full");
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    file.buffer[0] = 'x';
    file.buffer[1] = 'y';
    file.bufferPos = 2;
    EXPECT_EQ(doorlib::TextWriteBlock(file), pc::kErrDiskWrite);
    EXPECT_EQ(file.bufferPos, 2);  // nothing counts as written
    file.bufferPos = 0;
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
}

}  // namespace
