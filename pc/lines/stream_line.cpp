#include "pc/lines/stream_line.h"

namespace pc {

bool StreamLine::Receive(LineChar& ch) {
    ch.faults = 0;
    return channel_.Get(ch.value);
}

uint8_t StreamLine::ModemInputs() {
    const uint8_t wired = kLineDsr | kLineCts;
    return channel_.connected() ? static_cast<uint8_t>(wired | kLineDcd) : wired;
}

}  // namespace pc
