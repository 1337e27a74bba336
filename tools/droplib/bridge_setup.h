// What the bridge makes of a modern drop file: the node's CONFIG and NVDOOR
// records, the BBS directory the doors find through SYSTEM, and what COM1 is
// wired to. The node's configuration file supplies what the modern file does
// not hold (directories, tag line, status-line colours, sysop macros, ...)
// as Field=value lines in the dropfile tool's value syntax; %N in a value
// stands for the node number, so that one file serves every node.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doorlib/drop_files.h"
#include "tools/droplib/modern_drop.h"

namespace droplib {

// Defaults for what neither the drop file nor the configuration says.
inline constexpr uint8_t kDefaultStatusFore = 15;     // white
inline constexpr uint8_t kDefaultStatusBack = 1;      // on blue
inline constexpr uint8_t kDefaultStatusPageFore = 14;  // yellow
inline constexpr uint8_t kDefaultScreenLines = 24;
inline constexpr int32_t kDefaultSpeed = 38400;
inline constexpr int32_t kLowestSpeed = 110;
inline constexpr int32_t kHighestSpeed = 115200;
inline constexpr size_t kMaxWorkDir = 79;  // SYSTEM, with the backslash the doors add

struct BridgeSetup {
    doorlib::NodeConfig config;  // encoded: the images are ready to write
    doorlib::CallerRecord caller;
    std::string workDir;  // host folder: SYSTEM, CONFIG.<node>, the door's current directory
    std::string line;     // DOOR_COM1; empty for a local call
    std::string logFile;  // LogFile: a host file each door run adds a line to; empty: the system log only
    // DescriptionTo: where the accepted description of each upload goes, with
    // {upload} the upload's host path and {name} its file name; empty: nowhere.
    std::string descriptionTo;
};

// nullopt when the doors can take `upload` as the upload's host path, else
// what is wrong with it.
std::optional<std::string> CheckUploadPath(std::string_view upload);

// Builds the records for `drop` from the configuration text `settings`, the
// uploaded file's host path `upload` and `dropFileFolder` (the folder of the
// drop file, the working directory when the configuration names none).
// nullopt on success, else one line saying what is wrong.
std::optional<std::string> BuildSetup(const ModernDrop& drop, std::string_view settings, std::string_view upload,
                                      std::string_view dropFileFolder, BridgeSetup& setup);

}  // namespace droplib
