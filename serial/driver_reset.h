// The serial driver's one reset: every module's state back to what a fresh
// process has (the port registry and operation table, the UART driver's
// tables). The substitute PC under it is reset on its own.
#pragma once

namespace serial {

void ResetSerial();

}  // namespace serial
