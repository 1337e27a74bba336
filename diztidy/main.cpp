// diztidy: the description cleaner door.
#include "diztidy/cleaner_door.h"
#include "pc/machine.h"
#include "pc/terminal/program_info.h"

namespace {

constexpr std::string_view kHelp =
    "usage: diztidy NODE\n"
    "\n"
    "The description cleaner door: run by the BBS after an upload, on node NODE\n"
    "(1..255, as the BBS passes it). It has Extdiz.Bat extract file_id.diz from the\n"
    "uploaded archive, removes colour codes and blank lines, cuts each line to 45\n"
    "characters and writes the result into the node's description folder.\n"
    "\n"
    "Reads SYSTEM (the BBS folder, as a DOS path), the node's CONFIG.NODE and\n"
    "NVDOOR.NODE, COMSPEC (the command interpreter for Extdiz.Bat) and the\n"
    "substitute PC's DOOR_COMn, DOOR_DRIVE_x and DOOR_SCREEN. From a BBS that\n"
    "writes door32.sys or DOOR.SYS, run it through doorwire. See diztidy(1).\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "diztidy", kHelp)) return *answered;
    return pc::HostMain(argc, argv, diztidy::kHeapLimit, diztidy::CleanerDoorMain);
}
