// The serial driver's shared things: the heap record of one open port, the
// table of port operations, the global status word, the registry of open
// ports, and the small heap and range routines the driver uses.
#pragma once

#include <array>
#include <cstdint>

#include "pc/board/interrupts.h"
#include "serial/uart_registers.h"

namespace serial {

// Status codes of PortStatus.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusNoHeap = 8;
inline constexpr uint16_t kStatusNoSlot = 2900;
inline constexpr uint16_t kStatusOverrun = 2901;
inline constexpr uint16_t kStatusParity = 2902;
inline constexpr uint16_t kStatusFraming = 2903;
inline constexpr uint16_t kStatusOverflow = 2921;
inline constexpr uint16_t kStatusRxEmpty = 2922;
inline constexpr uint16_t kStatusTimeout = 2923;
inline constexpr uint16_t kStatusAborted = 2926;
inline constexpr uint16_t kStatusBadBufferSize = 8901;
inline constexpr uint16_t kStatusNotAvailable = 8905;
inline constexpr uint16_t kStatusNoUart = 8906;
inline constexpr uint16_t kStatusBadWaterMarks = 18901;
inline constexpr uint16_t kStatusBadSpeed = 18903;
inline constexpr uint16_t kStatusBadFlowArgs = 18904;
// Events handed to ReportPortError carry this class offset.
inline constexpr uint16_t kReportClass = 10000;

// PortOptions bits.
inline constexpr uint16_t kRestoreOnClose = 0x0010;
inline constexpr uint16_t kDropLinesOnClose = 0x0020;
inline constexpr uint16_t kRaiseLinesOnOpen = 0x0040;
inline constexpr uint16_t kSlavePic = 0x1000;
inline constexpr uint16_t kDefaultPortOptions = 0x0077;

inline constexpr int kRegistrySlots = 36;
inline constexpr int kInterruptEntries = 4;

using PortErrorHandler = void (*)(void* errorData, uint16_t& code);
using PortAbortCheck = bool (*)();

struct UartSaveArea {
    uint8_t ier = 0;
    uint8_t mcr = 0;
    uint8_t lcr = 0;
    uint8_t divisorLow = 0;
    uint8_t divisorHigh = 0;
    uint8_t fifoState = 0;
    pc::InterruptHandler vector = nullptr;
};

struct PortRecord;
using PortHandle = PortRecord*;
using PortCloseProc = void (*)(PortHandle& handle);

struct PortRecord {
    uint16_t Base = 0;
    uint16_t Options = 0;
    uint16_t RxSize = 0;
    uint16_t RxCount = 0;
    uint16_t TxSize = 0;
    uint16_t TxCount = 0;
    uint16_t RxOverflows = 0;
    uint16_t SwHighWater = 0;
    uint16_t SwLowWater = 0;
    uint16_t HwHighWater = 0;
    uint16_t HwLowWater = 0;
    int32_t Speed = 0;
    uint8_t* RxBuffer = nullptr;
    uint8_t* RxHead = nullptr;
    uint8_t* RxTail = nullptr;
    uint8_t* RxEnd = nullptr;
    uint8_t* TxBuffer = nullptr;
    uint8_t* TxHead = nullptr;
    uint8_t* TxTail = nullptr;
    uint8_t* TxEnd = nullptr;
    uint8_t PortIndex = 0;
    uint8_t Vector = 0;
    uint8_t Irq = 0;
    uint8_t IerShadow = 0;
    uint8_t RegistrySlot = 0;
    uint8_t InterruptEntry = 0;
    uint8_t MsrShadow = 0;
    uint8_t McrShadow = 0;
    uint8_t LsrShadow = 0;
    uint8_t LcrShadow = 0;
    uint8_t SwFlowMode = 0;
    uint8_t TxHeldByXoff = 0;
    uint8_t XoffSent = 0;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
    uint8_t TxIdle = 0;
    uint8_t BufferedTx = 0;
    uint8_t ThreArmed = 0;
    uint8_t Is8250B = 0;
    uint8_t Parity = 0;
    uint8_t DataBits = 0;
    uint8_t StopBits = 0;
    uint8_t TxHold = 0;
    uint8_t HwTxLevel = 0;
    uint8_t HwTxMask = 0;
    uint8_t HwRxLevel = 0;
    uint8_t HwRxLines = 0;
    uint8_t RxHeldByLines = 0;
    // IER while the transmitter-empty interrupt is off: kIerOpen, without the
    // received-data interrupt while the buffer was full (bytes wait in the
    // UART). Kept as the value: the handler writes it as it is.
    uint8_t IerIdle = kIerOpen;
    uint8_t StripClass = 0;
    PortCloseProc CloseProc = nullptr;
    // The registers every byte sent or received reads or writes, as ports:
    // loaded ready-made, a port costs one load after each access instead of
    // an add to Base and its truncation to 16 bits. OpenPort sets them with
    // Base; the other accesses go by Base.
    uint16_t IerPort = 0;
    uint16_t IirPort = 0;
    uint16_t LsrPort = 0;
    PortErrorHandler ErrorHandler = nullptr;
    void* ErrorData = nullptr;
    PortAbortCheck AbortCheck = nullptr;
    UartSaveArea SaveArea{};
};

// The table of port operations, in slot order 0..29.
struct PortDriverTable {
    void (*SetupPort)(PortHandle& handle, uint8_t index, int32_t speed, uint8_t parity,
                      uint8_t dataBits, uint8_t stopBits, uint16_t rxSize, uint16_t txSize,
                      uint16_t options);
    void (*OpenPort)(PortHandle& handle, uint8_t index, uint16_t rxSize, uint16_t txSize);
    void (*ClosePort)(PortHandle& handle);
    void (*SetLine)(PortHandle handle, int32_t speed, uint8_t parity, uint8_t dataBits,
                    uint8_t stopBits);
    void (*GetLine)(PortHandle handle, int32_t& speed, uint8_t& parity, uint8_t& dataBits,
                    uint8_t& stopBits, bool fromHardware);
    void (*SetModemControl)(PortHandle handle, bool dtr, bool rts);
    void (*GetModemControl)(PortHandle handle, bool& dtr, bool& rts);
    void (*GetChar)(PortHandle handle, uint8_t& ch);
    void (*PeekChar)(PortHandle handle, uint8_t& ch, uint16_t position);
    void (*PutChar)(PortHandle handle, uint8_t ch);
    void (*StartTransmit)(PortHandle handle);
    bool (*CharReady)(PortHandle handle);
    bool (*TransmitReady)(PortHandle handle);
    void (*SendBreak)(PortHandle handle);
    void (*EnablePortInterrupts)(PortHandle handle, bool installVector);
    void (*DisablePortInterrupts)(PortHandle handle, bool restoreVector);
    void (*SaveUartState)(PortHandle handle, UartSaveArea& area);
    void (*RestoreUartState)(PortHandle handle, const UartSaveArea& area);
    void (*ReportPortError)(PortHandle handle, uint16_t code);
    uint8_t (*ReadLineStatus)(PortHandle handle);
    uint8_t (*ModemStatus)(PortHandle handle);
    void (*SetHardwareFlow)(PortHandle handle, bool enable, uint16_t highWater,
                            uint16_t lowWater, uint16_t flags);
    uint8_t (*HardwareFlowState)(PortHandle handle);
    void (*SetSoftwareFlow)(PortHandle handle, bool enable, uint16_t highWater,
                            uint16_t lowWater, uint8_t mode);
    uint8_t (*SoftwareFlowState)(PortHandle handle);
    void (*SetFlowChars)(PortHandle handle, uint8_t xon, uint8_t xoff, bool resume);
    void (*BufferCounts)(PortHandle handle, uint16_t& rxFree, uint16_t& txFree,
                         uint16_t& rxUsed, uint16_t& txUsed);
    void (*FlushBuffers)(PortHandle handle, bool flushReceive, bool flushTransmit);
    void (*SetPortAddress)(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);
    void (*OutputHook)(PortHandle handle, uint8_t ch);
};

extern PortDriverTable PortDriver;
extern uint16_t PortStatus;
extern std::array<PortHandle, kRegistrySlots + 1> PortRegistry;  // slots 1..36; [0] unused

// Registry module start-up: refusing stubs in every slot but 18, registry
// empty, ClosePortsAtExit installed in the exit chain.
void InitPortRegistry();
void InstallDefaultOperations();
void ClosePortsAtExit();
// Back to the state before start-up (empty table, empty registry), for tests.
void ResetPortRegistry();

// Sets PortStatus to `code`, runs the port's error hook, and with the
// port's StripClass flag reduces PortStatus modulo 10000.
void ReportPortError(PortHandle handle, uint16_t code);

bool AllocBlock(void*& block, uint16_t size);
void FreeBlock(void*& block, uint16_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);

}  // namespace serial
