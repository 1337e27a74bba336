#include "doorlib/door_program.h"

#include <utility>

#include "doorlib/console_status.h"
#include "doorlib/door_end.h"
#include "doorlib/line_input.h"
#include "doorlib/text_helpers.h"
#include "pc/board/interrupts.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"

namespace doorlib {

void NoteDoorEnd(DoorEnd end) { pc::NoteForHost("end: " + std::to_string(ExitCode(end))); }

std::string NodeArgument() { return pc::ParamStr(1); }

std::string BbsDirectoryAsSet() { return pc::GetEnv("SYSTEM"); }

void ReadProgramDropFiles(NodeConfig& config, CallerRecord& caller) {
    const std::string node = NodeArgument();
    ReadNodeConfig(BbsDirectoryAsSet() + "\\Config." + node, config);
    ReadCallerRecord(config.DropFileDir + "\\Nvdoor." + node, caller);
}

bool RunBbsBatchFile(std::string_view batchName, const std::vector<std::string>& args) {
    std::vector<std::string> commandLine{"/C", BbsDirectoryAsSet() + "\\" + std::string(batchName)};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    uint16_t exitCode = 0;
    const WaitingFor waiting("batch file");
    pc::SwapVectors();
    const uint16_t error = pc::DosExec(pc::GetEnv("COMSPEC"), commandLine, exitCode);
    pc::SwapVectors();
    return error == pc::kDosOk && exitCode == 0;
}

void ReadTextFileLines(std::string_view path, const std::function<bool(const std::string&)>& take, FileSource source) {
    const std::string name(path);
    pc::TextFileRecord file;
    if (source == FileSource::Caller) {
        pc::AssignForeignText(file, name);
    } else {
        pc::AssignText(file, name);
    }
    pc::IoCheck(pc::ResetText(file), "opening " + name);
    uint16_t error = 0;
    std::string line;
    const std::string reading = "reading " + name;  // made once, not for every line
    while (!pc::TextEof(file, error)) {
        pc::IoCheck(pc::TextGetLine(file, line), reading);
        if (!take(line)) break;
    }
    pc::IoCheck(error, reading);
    pc::IoCheck(pc::CloseText(file), "closing " + name);
}

void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    ReplaceFileWhole(path, text);
}

void ResultHandOff(std::string_view text) {
    const std::string name = "stdout." + NodeArgument();
    pc::DosDelete(name);  // a leftover: none there is the usual case
    pc::TextFileRecord file;
    pc::AssignText(file, name);
    pc::IoCheck(pc::RewriteText(file), "creating " + name);
    pc::IoCheck(pc::TextPutLine(file, text), "writing " + name);
    pc::IoCheck(pc::CloseText(file), "closing " + name);
    ShowTextFile(name, false);
    pc::IoCheck(pc::DosDelete(name), "deleting " + name);
}

}  // namespace doorlib
