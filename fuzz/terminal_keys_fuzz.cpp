// The terminal key-sequence parser on any bytes: xterm, rxvt and linux
// console sequences and UTF-8 typed on the sysop's terminal, arriving in
// pieces of any size, with the pause that lets a lone ESC through between
// them and keys taken out of the BIOS buffer meanwhile.
//
// Input: pieces, each a control byte (bits 0-5: length; bit 6: flush a
// pending ESC afterwards; bit 7: take the waiting keys afterwards) and that
// many bytes.
#include "fuzz/fuzz_machine.h"
#include "pc/board/keyboard.h"

namespace {

// Takes every waiting key; the count of keys so far grows by their number.
void TakeKeys(size_t& keys) {
    while (pc::KeyWaiting()) {
        const pc::PcKey key = pc::TakeKey();
        fuzz::Check(key.ascii != 0 || key.scan != 0, "a key is a character or a scan code");
        ++keys;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    fuzz::FreshMachine machine;
    size_t bytesFed = 0;
    size_t keys = 0;
    while (!input.Empty()) {
        const uint8_t control = input.Byte();
        const std::string_view piece = input.Take(control & 0x3F);
        pc::FeedTerminalBytes(piece);
        bytesFed += piece.size();
        if (control & 0x40) pc::FlushPendingEscape();
        if (control & 0x80) TakeKeys(keys);
    }
    pc::FlushPendingEscape();
    TakeKeys(keys);
    pc::ReleaseWaitingKeys();
    TakeKeys(keys);
    fuzz::Check(keys <= bytesFed, "never more keys than bytes typed");
    return 0;
}
