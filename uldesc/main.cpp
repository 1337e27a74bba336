// uldesc: the upload description door.
#include "pc/machine.h"
#include "pc/terminal/program_info.h"
#include "uldesc/upload_door.h"

namespace {

constexpr std::string_view kHelp =
    "usage: uldesc NODE\n"
    "\n"
    "The upload description door: run by the BBS after an upload, on node NODE\n"
    "(1..255, as the BBS passes it). It shows the upload's File_Id.Diz or asks the\n"
    "caller to type a description, and lets the caller accept it (Yes, All), type\n"
    "it anew (No, Edit) or send the upload to the sysop's hold folder (Private).\n"
    "\n"
    "Reads SYSTEM (the BBS folder, as a DOS path), the node's CONFIG.NODE and\n"
    "NVDOOR.NODE, COMSPEC (the command interpreter for Fmove.Bat) and the\n"
    "substitute PC's DOOR_COMn, DOOR_DRIVE_x and DOOR_SCREEN. From a BBS that\n"
    "writes door32.sys or DOOR.SYS, run it through doorwire. See uldesc(1).\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "uldesc", kHelp)) return *answered;
    return pc::HostMain(argc, argv, uldesc::kHeapLimit, uldesc::UploadDoorMain);
}
