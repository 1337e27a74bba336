// diztidy: the description cleaner door.
#include "diztidy/cleaner_door.h"
#include "pc/runtime.h"

int main(int argc, char** argv) {
    return pc::HostMain(argc, argv, diztidy::kHeapLimit, diztidy::CleanerDoorMain);
}
