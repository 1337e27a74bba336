// The drop files on any bytes: CONFIG.<node> and NVDOOR.<node> decoded
// field by field and encoded back, and the caller record written back after
// the changes the runtime makes to it.
//
// Input: one byte of choices (bit 0: the caller record, else the node
// configuration; bit 1: the file padded with zero bytes to a whole record;
// bit 2: the fields changed before the encoding), then the values for the
// changed fields, then the file's bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "doorlib/drop_files.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/runtime.h"

namespace {

struct Choices {
    bool caller;
    bool padded;
    bool changed;
    std::array<uint8_t, 8> values;
    std::string_view file;
};
Choices Now;

// The bytes of the caller record that the runtime itself may change.
constexpr std::array<uint16_t, 8> kFlagOffsets = {737, 740, 754, 755, 756, 757, 758, 760};
constexpr uint16_t kSecondsLeftAt = 368;

bool RuntimeChanges(size_t offset) {
    return (offset >= kSecondsLeftAt && offset < kSecondsLeftAt + 4u) ||
           std::find(kFlagOffsets.begin(), kFlagOffsets.end(), offset) != kFlagOffsets.end();
}

void CallerRoundTrip() {
    doorlib::CallerRecord caller;
    doorlib::ReadCallerRecord("C:\\NVDOOR.1", caller);
    const auto asRead = caller.image;
    fuzz::Check(caller.UserName.size() <= 30 && caller.GraphicsMode.size() <= 3, "a text cut to its field");
    int32_t seconds = caller.SecondsLeft;
    if (Now.changed) {
        std::memcpy(&seconds, Now.values.data(), sizeof seconds);
        caller.SecondsLeft = seconds;
        caller.ChattedFlag = Now.values[4];
        caller.CarrierLostFlag = 1;
        caller.FlagS = Now.values[5];
        caller.FlagC ^= 1;
        caller.StatusLineOn = Now.values[6];
        caller.CaptureOn = Now.values[7];
        caller.ChatRequest = 0;
    }
    doorlib::WriteCallerRecord("C:\\NVDOOR.1", caller);

    doorlib::CallerRecord back;
    doorlib::ReadCallerRecord("C:\\NVDOOR.1", back);
    for (size_t i = 0; i < back.image.size(); ++i) {
        fuzz::Check(back.image[i] == asRead[i] || (Now.changed && RuntimeChanges(i)),
                    "the write-back keeps every byte the runtime does not change");
    }
    fuzz::Check(back.SecondsLeft == seconds && back.FlagC == caller.FlagC && back.CaptureOn == caller.CaptureOn,
                "the changed fields come back");
}

void ConfigRoundTrip() {
    doorlib::NodeConfig config;
    doorlib::ReadNodeConfig("C:\\CONFIG.1", config);
    const auto asRead = config.image;
    fuzz::Check(config.DizDir.size() <= 60 && config.PortBaseText.size() <= 6, "a text cut to its field");
    for (const std::string& macro : config.SysopMacros) fuzz::Check(macro.size() <= 65, "a macro cut to its field");
    doorlib::EncodeNodeConfig(config);
    fuzz::Check(config.image == asRead, "encoding unchanged fields leaves the image as read");
    if (!Now.changed) return;
    std::string dizDir(Now.values[0] % 71, ' ');
    for (size_t i = 0; i < dizDir.size(); ++i) dizDir[i] = static_cast<char>(Now.values[i % Now.values.size()]);
    config.DizDir = dizDir;
    doorlib::EncodeNodeConfig(config);
    doorlib::DecodeNodeConfig(config);
    fuzz::Check(config.DizDir == dizDir.substr(0, 60), "a changed text decodes as written");
    constexpr size_t kDizDirAt = 540, kSlot = 61;
    for (size_t i = 0; i < asRead.size(); ++i) {
        if (i < kDizDirAt || i >= kDizDirAt + kSlot) fuzz::Check(config.image[i] == asRead[i], "other fields untouched");
    }
}

void Body() { Now.caller ? CallerRoundTrip() : ConfigRoundTrip(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    Now.caller = (choices & 1) != 0;
    Now.padded = (choices & 2) != 0;
    Now.changed = (choices & 4) != 0;
    for (uint8_t& value : Now.values) value = input.Byte();
    Now.file = input.Rest();

    fuzz::FreshMachine machine;
    const size_t recordSize = Now.caller ? doorlib::kCallerRecordSize : doorlib::kNodeConfigSize;
    std::string file(Now.file);
    if (Now.padded && file.size() < recordSize) file.resize(recordSize, '\0');
    machine.Write(Now.caller ? "NVDOOR.1" : "CONFIG.1", file);

    const int code = pc::testing::RunTestProgram({"door", "1"}, Body);
    fuzz::Check(code == (file.size() < recordSize ? pc::kErrReadPastEnd : 0),
                "a whole record is read, a short one is run-time error 100");
    if (Now.caller && code == 0) {
        fuzz::Check(machine.Read("NVDOOR.1").size() == recordSize, "the written record is exactly 1453 bytes");
    }
    return 0;
}
