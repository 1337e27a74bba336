#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "pc/dos/text_file.h"

namespace {

class TextFileTest : public ::testing::Test {
protected:
    pc::testing::ScratchDir scratch_;
    pc::testing::TestMachine machine_;
};

std::vector<std::string> ReadLines(pc::TextFileRecord& file) {
    std::vector<std::string> lines;
    uint16_t error = pc::kDosOk;
    while (!pc::TextEof(file, error) && lines.size() < 100) {
        std::string line;
        EXPECT_EQ(pc::TextGetLine(file, line), pc::kDosOk);
        lines.push_back(line);
    }
    EXPECT_EQ(error, pc::kDosOk);
    return lines;
}

TEST_F(TextFileTest, ReadsDosLines) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::string longLine(300, 'L');
    const std::string edge(127, 'E');  // puts the CR last in a 128-byte block, its LF in the next
    const Case cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo\n three", {"one", "two", " three"}},  // CR and a lone LF (Unix) each end a line
        {"a\n\nb\r\n\n", {"a", "", "b", ""}},          // ... but CR LF is one line end
        {"a\r\r\nb", {"a", "", "b"}},
        {"x\x1Ay\r\nmore\r\n", {"x"}},                 // Ctrl-Z ends the file
        {"last\r\n\x1A", {"last"}},
        {longLine + "\r\nnext", {std::string(255, 'L'), "next"}},
        {edge + "\r\nnext\r\n", {edge, "next"}},
        {std::string(126, 'F') + "\r\n", {std::string(126, 'F')}},  // ends exactly at a block end
        {"", {}},
        {"\x1A", {}},
    };
    std::array<uint8_t, 3> tiny{};
    for (const Case& c : cases) {
        scratch_.Write("In.Txt", c.content);
        for (bool small : {false, true}) {
            pc::TextFileRecord file;
            pc::AssignText(file, "IN.TXT");
            if (small) pc::SetTextBuffer(file, tiny.data(), tiny.size());
            ASSERT_EQ(pc::ResetText(file), pc::kDosOk);
            EXPECT_EQ(file.mode, pc::kTextInput);
            EXPECT_EQ(ReadLines(file), c.lines) << c.content.substr(0, 20) << " small=" << small;
            std::string line = "stale";
            EXPECT_EQ(pc::TextGetLine(file, line), pc::kDosOk);  // at the end: empty lines
            EXPECT_EQ(line, "");
            EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
            EXPECT_EQ(file.mode, pc::kTextClosed);
        }
    }
}

TEST_F(TextFileTest, WritesThroughTheBuffer) {
    pc::TextFileRecord file;
    pc::AssignText(file, "Out.Txt");
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(file.mode, pc::kTextOutput);
    const std::string big(300, 'b');
    EXPECT_EQ(pc::TextPut(file, "ab"), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, "cd"), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, big), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, ""), pc::kDosOk);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("Out.Txt"), "abcd\r\n" + big + "\r\n\r\n");

    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);  // truncates
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("Out.Txt"), "");
}

TEST_F(TextFileTest, AppendCutsCtrlZAtTheEnd) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::string head(250, 'h');
    const Case cases[] = {
        {"", "new\r\n"},
        {"old\r\n", "old\r\nnew\r\n"},
        {"old\r\n\x1A", "old\r\nnew\r\n"},
        {head + "\x1A" + std::string(49, 't'), head + "new\r\n"},  // 300 bytes, Ctrl-Z at 250
        {"a\x1A" + std::string(200, 't'), "a\x1A" + std::string(200, 't') + "new\r\n"},  // too early to see
    };
    for (const Case& c : cases) {
        scratch_.Write("Log.Txt", c.before);
        pc::TextFileRecord file;
        pc::AssignText(file, "LOG.TXT");
        ASSERT_EQ(pc::AppendText(file), pc::kDosOk);
        EXPECT_EQ(file.mode, pc::kTextOutput);
        EXPECT_EQ(pc::TextPutLine(file, "new"), pc::kDosOk);
        EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
        EXPECT_EQ(scratch_.Read("Log.Txt"), c.after) << c.before.size();
    }

    pc::TextFileRecord file;
    pc::AssignText(file, "Fresh.Txt");
    ASSERT_EQ(pc::AppendText(file), pc::kDosOk);  // a missing file is created
    // ... and stays locked against other appenders until it is closed.
    const int other = ::open((scratch_.path() + "/Fresh.Txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_TRUE(scratch_.Exists("Fresh.Txt"));
    EXPECT_EQ(scratch_.Read("Fresh.Txt"), "");
}

TEST_F(TextFileTest, WrongModeAndFailedOpen) {
    scratch_.Write("In.Txt", "line\r\n");
    pc::TextFileRecord file;
    pc::AssignText(file, "In.Txt");
    std::string line;
    uint16_t error = 0;
    EXPECT_EQ(pc::TextGetLine(file, line), pc::kErrFileNotOpen);
    EXPECT_EQ(pc::TextPut(file, "x"), pc::kErrFileNotOpen);
    EXPECT_TRUE(pc::TextEof(file, error));
    EXPECT_EQ(error, pc::kErrFileNotOpen);
    EXPECT_EQ(pc::CloseText(file), pc::kErrFileNotOpen);

    ASSERT_EQ(pc::ResetText(file), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, "x"), pc::kErrNotOpenForOutput);
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);  // reopening closes first
    EXPECT_EQ(pc::TextGetLine(file, line), pc::kErrNotOpenForInput);
    EXPECT_TRUE(pc::TextEof(file, error));
    EXPECT_EQ(error, pc::kErrNotOpenForInput);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);

    pc::AssignText(file, "NODIR\\MISSING.TXT");
    EXPECT_EQ(pc::ResetText(file), pc::kDosPathNotFound);
    EXPECT_EQ(file.mode, pc::kTextClosed);
    pc::AssignText(file, "MISSING.TXT");
    EXPECT_EQ(pc::ResetText(file), pc::kDosFileNotFound);
    EXPECT_EQ(file.mode, pc::kTextClosed);

    pc::AssignText(file, std::string(100, 'n'));  // too long for the record: nothing is touched
    EXPECT_NE(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(file.mode, pc::kTextClosed);
    EXPECT_FALSE(scratch_.Exists(std::string(79, 'n')));

    pc::TextFileRecord unassigned;
    EXPECT_EQ(pc::ResetText(unassigned), pc::kErrFileNotAssigned);
}

TEST_F(TextFileTest, ShortWriteIsDiskWriteError) {
    pc::TextFileRecord file;
    pc::AssignText(file, "/dev/full");
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, "lost"), pc::kDosOk);  // still in the buffer
    EXPECT_EQ(pc::CloseText(file), pc::kErrDiskWrite);
    EXPECT_EQ(file.mode, pc::kTextClosed);

    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(pc::TextPut(file, std::string(200, 'x')), pc::kErrDiskWrite);  // the buffer filled
    EXPECT_EQ(pc::TextPut(file, "more"), pc::kErrDiskWrite);  // and stays full: nothing overruns it
    pc::CloseText(file);

    pc::AssignText(file, "/dev/null");  // a device takes everything
    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(pc::TextPut(file, std::string(200, 'x')), pc::kDosOk);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
}

// A driver that records every call the machinery makes to it.
struct Recorder {
    std::vector<std::string> calls;
    std::string written;
    std::string source;
};
Recorder recorder;

uint16_t RecordInOut(pc::TextFileRecord& file) {
    if (file.mode == pc::kTextInput) {
        std::size_t take = std::min<std::size_t>(file.bufferSize, recorder.source.size());
        std::copy_n(recorder.source.begin(), take, file.buffer);
        recorder.source.erase(0, take);
        file.bufferPos = 0;
        file.bufferEnd = static_cast<uint16_t>(take);
        recorder.calls.push_back("read " + std::to_string(take));
    } else {
        recorder.written.append(reinterpret_cast<const char*>(file.buffer), file.bufferPos);
        recorder.calls.push_back("write " + std::to_string(file.bufferPos));
        file.bufferPos = 0;
    }
    return pc::kDosOk;
}
uint16_t RecordFlush(pc::TextFileRecord&) {
    recorder.calls.push_back("flush");
    return pc::kDosOk;
}
uint16_t RecordClose(pc::TextFileRecord&) {
    recorder.calls.push_back("close");
    return pc::kDosOk;
}
uint16_t RecordOpen(pc::TextFileRecord& file) {
    recorder.calls.push_back(file.mode == pc::kTextInput    ? "open input"
                             : file.mode == pc::kTextOutput ? "open output"
                             : file.mode == pc::kTextInOut  ? "open inout"
                                                            : "open ?");
    file.inOutRoutine = RecordInOut;
    file.flushRoutine = RecordFlush;
    file.closeRoutine = RecordClose;
    return pc::kDosOk;
}

TEST_F(TextFileTest, CallsTheDriverRoutines) {
    recorder = Recorder{};
    pc::TextFileRecord file;
    pc::AssignText(file, "any");
    file.openRoutine = RecordOpen;
    std::array<uint8_t, 4> buffer{};
    pc::SetTextBuffer(file, buffer.data(), buffer.size());

    ASSERT_EQ(pc::RewriteText(file), pc::kDosOk);
    EXPECT_EQ(pc::TextPut(file, "abcdef"), pc::kDosOk);
    EXPECT_EQ(pc::TextPutLine(file, "g"), pc::kDosOk);
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(recorder.written, "abcdefg\r\n");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open output", "write 4", "flush", "write 4", "flush",
                                                        "write 1", "close"}));

    recorder = Recorder{};
    ASSERT_EQ(pc::AppendText(file), pc::kDosOk);
    EXPECT_EQ(file.mode, pc::kTextOutput);  // InOut becomes Output once opened
    pc::CloseText(file);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open inout", "write 0", "close"}));

    recorder = Recorder{};
    recorder.source = "hi\r\nyo";
    ASSERT_EQ(pc::ResetText(file), pc::kDosOk);
    std::string line;
    EXPECT_EQ(pc::TextGetLine(file, line), pc::kDosOk);
    EXPECT_EQ(line, "hi");
    EXPECT_EQ(pc::TextGetLine(file, line), pc::kDosOk);
    EXPECT_EQ(line, "yo");
    EXPECT_EQ(pc::CloseText(file), pc::kDosOk);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"open input", "read 4", "read 2", "read 0", "close"}));
}

}  // namespace
