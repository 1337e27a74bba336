// uldesc: the upload description door.
#include "pc/runtime.h"
#include "uldesc/upload_door.h"

int main(int argc, char** argv) {
    return pc::HostMain(argc, argv, uldesc::kHeapLimit, uldesc::UploadDoorMain);
}
