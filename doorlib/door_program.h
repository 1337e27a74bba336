// Steps that both door programs take the same way around their own logic:
// their own reading of the drop files, running a batch file of the BBS
// through the command interpreter, reading a text file's lines and replacing
// a text file whole, and handing the result line to the caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/drop_files.h"

namespace doorlib {

// The first command-line argument exactly as typed; the programs name their
// own files with it ("Config.01" and "allupmrk.01" for the argument 01).
std::string NodeArgument();

// SYSTEM exactly as set (no backslash added).
std::string BbsDirectoryAsSet();

// Reads SYSTEM + "\Config." + argument, then DropFileDir + "\Nvdoor." +
// argument. A missing or short file ends the program through the I/O check.
void ReadProgramDropFiles(NodeConfig& config, CallerRecord& caller);

// Runs SYSTEM + "\" + batchName through the command interpreter named by
// COMSPEC with "/C" and `args`, each handed over as an argument of its own
// (never through a shell, never cut), with the run time's interrupt vectors
// swapped out around the run. True when the batch file ran and ended with
// exit code 0; a missing COMSPEC or batch file is false.
bool RunBbsBatchFile(std::string_view batchName, const std::vector<std::string>& args);

// Hands every line of a DOS text file to `take` in order, one at a time, so
// that only what the program keeps of them takes memory (each line cut to
// 255 characters; a Ctrl-Z ends the file). Reading stops early when `take`
// returns false. A file that cannot be opened or read ends the program
// through the I/O check. A file from the caller's hands (one an upload's
// archive held) is read only as a plain file reached by no symbolic link;
// anything else under its name is refused as access denied.
enum class FileSource { Sysop, Caller };
void ReadTextFileLines(std::string_view path, const std::function<bool(const std::string&)>& take,
                       FileSource source = FileSource::Sysop);

// Writes `lines` (each followed by CR LF) as the whole new content of `path`
// (ReplaceFileWhole: a failure midway leaves the old content wherever the
// host allows a file to be replaced whole).
void ReplaceTextFile(std::string_view path, const std::vector<std::string>& lines);

// Creates "stdout." + argument in the current directory holding `text` and a
// line end, shows it to the caller with paging, and deletes it. One that a
// killed run left (or anything else under the name: it is the door's own)
// is removed first, never followed.
void ResultHandOff(std::string_view text);

}  // namespace doorlib
