// The operation table with its refusing stubs, the global status word, the
// registry of open ports and the exit handler that closes what is left open.
#include <cstdint>

#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "serial/port_record.h"

namespace serial {

PortDriverTable PortDriver{};
uint16_t PortStatus = kStatusOk;
std::array<PortHandle, kRegistrySlots + 1> PortRegistry{};

namespace {

struct PortRegistryState {
    // The exit handler that was in place before ClosePortsAtExit.
    pc::ExitHandler SavedExitProc = nullptr;
};

PortRegistryState Registry;

// The refusing stub of one slot: "operation not available", result 0/false.
template <typename Operation>
struct Refusing;

template <typename Result, typename... Args>
struct Refusing<Result (*)(Args...)> {
    static Result Stub(Args...) {
        PortStatus = kStatusNotAvailable;
        return Result();
    }
};

template <typename Operation>
void Refuse(Operation& slot) {
    slot = &Refusing<Operation>::Stub;
}

}  // namespace

void InstallDefaultOperations() {
    PortDriverTable& t = PortDriver;
    Refuse(t.SetupPort);
    Refuse(t.OpenPort);
    Refuse(t.ClosePort);
    Refuse(t.SetLine);
    Refuse(t.GetLine);
    Refuse(t.SetModemControl);
    Refuse(t.GetModemControl);
    Refuse(t.GetChar);
    Refuse(t.PeekChar);
    Refuse(t.PutChar);
    Refuse(t.StartTransmit);
    Refuse(t.CharReady);
    Refuse(t.TransmitReady);
    Refuse(t.SendBreak);
    Refuse(t.EnablePortInterrupts);
    Refuse(t.DisablePortInterrupts);
    Refuse(t.SaveUartState);
    Refuse(t.RestoreUartState);
    // Slot 18 (ReportPortError) stays as it is: the UART driver fills it.
    Refuse(t.ReadLineStatus);
    Refuse(t.ModemStatus);
    Refuse(t.SetHardwareFlow);
    Refuse(t.HardwareFlowState);
    Refuse(t.SetSoftwareFlow);
    Refuse(t.SoftwareFlowState);
    Refuse(t.SetFlowChars);
    Refuse(t.BufferCounts);
    Refuse(t.FlushBuffers);
    Refuse(t.SetPortAddress);
}

void InitPortRegistry() {
    InstallDefaultOperations();
    PortRegistry.fill(nullptr);
    Registry.SavedExitProc = pc::ExitProc;
    pc::ExitProc = &ClosePortsAtExit;
    PortDriver.OutputHook = PortDriver.PutChar;
}

void ResetPortRegistry() {
    PortDriver = PortDriverTable{};
    PortStatus = kStatusOk;
    PortRegistry.fill(nullptr);
    Registry = PortRegistryState{};
}

void ClosePortsAtExit() {
    pc::ExitProc = Registry.SavedExitProc;
    for (int slot = 1; slot <= kRegistrySlots; ++slot) {
        PortHandle& handle = PortRegistry[slot];
        if (handle != nullptr) handle->CloseProc(handle);
    }
}

void ReportPortError(PortHandle handle, uint16_t code) {
    PortStatus = code;
    if (handle->ErrorHandler != nullptr) {
        uint16_t copy = code;  // what the hook does to it stays with the hook
        handle->ErrorHandler(handle->ErrorData, copy);
    }
    if (handle->StripClass != 0) PortStatus = PortStatus % kReportClass;
}

bool AllocBlock(void*& block, uint16_t size) {
    block = pc::HeapTryAlloc(size);
    return block != nullptr;
}

void FreeBlock(void*& block, uint16_t size) {
    if (block == nullptr) return;
    pc::HeapFree(block, size);
    block = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

}  // namespace serial
