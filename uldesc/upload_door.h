// The upload description door's program: start-up of the runtime, then the
// main sequence for one upload.
#pragma once

#include <cstdint>

namespace uldesc {

// The heap is kept small so that the command interpreter fits beside it.
inline constexpr uint32_t kHeapLimit = 32000;

void UploadDoorMain();

}  // namespace uldesc
