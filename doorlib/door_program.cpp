#include "doorlib/door_program.h"

#include <utility>

#include "doorlib/line_input.h"
#include "doorlib/text_helpers.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/runtime.h"
#include "pc/text_file.h"

namespace doorlib {

std::string NodeArgument() { return pc::ParamStr(1); }

std::string BbsDirectoryAsSet() { return pc::GetEnv("SYSTEM"); }

void ReadProgramDropFiles(NodeConfig& config, CallerRecord& caller) {
    const std::string node = NodeArgument();
    ReadNodeConfig(BbsDirectoryAsSet() + "\\Config." + node, config);
    ReadCallerRecord(config.DropFileDir + "\\Nvdoor." + node, caller);
}

void RunBbsBatchFile(std::string_view batchName, const std::vector<std::string>& args) {
    std::vector<std::string> commandLine{"/C", BbsDirectoryAsSet() + "\\" + std::string(batchName)};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    uint16_t exitCode = 0;
    pc::SwapVectors();
    pc::DosExec(pc::GetEnv("COMSPEC"), commandLine, exitCode);
    pc::SwapVectors();
}

namespace {

// The temporary name sits beside the target, so the final rename stays on
// one file system, and carries the node so that two nodes never share one.
std::string TemporaryNameFor(std::string_view path) {
    const size_t cut = path.find_last_of("\\/");
    const std::string dir = cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
    return dir + "NODE" + NodeArgument() + ".$$$";
}

}  // namespace

std::vector<std::string> ReadTextFileLines(std::string_view path) {
    const std::string name(path);
    pc::TextFileRecord file;
    pc::AssignText(file, name);
    pc::IoCheck(pc::ResetText(file), "opening " + name);
    std::vector<std::string> lines;
    uint16_t error = 0;
    while (!pc::TextEof(file, error)) {
        std::string line;
        pc::IoCheck(pc::TextGetLine(file, line), "reading " + name);
        lines.push_back(std::move(line));
    }
    pc::IoCheck(error, "reading " + name);
    pc::IoCheck(pc::CloseText(file), "closing " + name);
    return lines;
}

void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines) {
    const std::string temporary = TemporaryNameFor(path);
    pc::TextFileRecord file;
    pc::AssignText(file, temporary);
    pc::IoCheck(pc::RewriteText(file), "creating " + temporary);
    for (const std::string& line : lines) {
        pc::IoCheck(pc::TextPutLine(file, line), "writing " + temporary);
    }
    pc::IoCheck(pc::CloseText(file), "closing " + temporary);
    ReplaceWithTemporary(temporary, path);
}

void ResultHandOff(std::string_view text) {
    const std::string name = "stdout." + NodeArgument();
    pc::TextFileRecord file;
    pc::AssignText(file, name);
    pc::IoCheck(pc::RewriteText(file), "creating " + name);
    pc::IoCheck(pc::TextPutLine(file, text), "writing " + name);
    pc::IoCheck(pc::CloseText(file), "closing " + name);
    ShowTextFile(name, false);
    pc::IoCheck(pc::DosDelete(name), "deleting " + name);
}

}  // namespace doorlib
