// The description cleaner door's program: start-up of the runtime, then
// extract, clean and report on the upload's file_id.diz.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace diztidy {

inline constexpr uint32_t kHeapLimit = 128000;

void CleanerDoorMain();

}  // namespace diztidy
