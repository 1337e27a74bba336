// A whole run of the upload description door for a caller on an in-memory
// line, through the UART driver and the UART model.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "doorlib/drop_files.h"
#include "doorlib/tests/door_tree.h"
#include "pc/board/host_events.h"
#include "pc/board/uart.h"
#include "pc/lines/memory_line.h"
#include "pc/testing/testing.h"
#include "serial/port_record.h"
#include "uldesc/upload_door.h"

namespace {

pc::MemoryLine* Line = nullptr;

TEST(UploadDoorRemote, CallerGetsTheTitleAndTheDoorEndsWhenTheCarrierGoes) {
    doortest::DoorTree tree;
    std::filesystem::create_directories(tree.scratch.path() + "/DIZ");
    tree.config.DizDir = "C:\\DIZ";
    tree.config.HoldDir = "C:\\DIZ";
    tree.caller.LocalMode = 0;
    tree.caller.GraphicsMode = "ANS";
    tree.caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    tree.WriteDropFiles();
    Line = &static_cast<pc::MemoryLine&>(
        pc::InstallComPort(0, std::make_unique<pc::MemoryLine>(), pc::UartKind::Uart16550A, false));
    // The caller hangs up once the door asks for a description.
    pc::HostEventSource caller;
    caller.pump = [] {
        if (Line->Sent().find("Not found.") != std::string::npos) Line->SetModemInputs(pc::kLineDsr | pc::kLineCts);
        return false;
    };
    const int source = pc::AddHostEventSource(caller);

    EXPECT_EQ(pc::testing::RunTestProgram({"uldesc", "3"}, uldesc::UploadDoorMain), 0);
    pc::RemoveHostEventSource(source);

    const std::string title =
        "\x1b[0;34;44m\x1b[33mTallyport Upload Describer v1.07 - Harrow Lane Software\x1b[0m\x1b[37m\r\n";
    EXPECT_EQ(Line->Sent().substr(0, title.size()), title);
    EXPECT_NE(Line->Sent().find("\r\nSearching (NEWTOOLS.ZIP) for included description...Not found.\r\n"),
              std::string::npos);
    EXPECT_EQ(Line->ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    doorlib::CallerRecord record;
    const std::string bytes = tree.scratch.Read(tree.CallerName());
    ASSERT_EQ(bytes.size(), doorlib::kCallerRecordSize);
    std::copy(bytes.begin(), bytes.end(), record.image.begin());
    doorlib::DecodeCallerRecord(record);
    EXPECT_EQ(record.CarrierLostFlag, 1);
}

}  // namespace
