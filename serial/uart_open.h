// The UART driver's port tables, the tests that find a UART and its kind,
// saving and restoring what the UART and its vector held, the interrupt
// controllers, opening and closing ports, and the activation that puts the
// driver's operations into the operation table at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/board/interrupts.h"
#include "serial/port_record.h"

namespace serial {

inline constexpr int kPortCount = 8;

// UART kinds as DetectUart reports them.
inline constexpr uint8_t kNoUart = 0;
inline constexpr uint8_t kUart8250B = 1;
inline constexpr uint8_t kUart16450 = 2;
inline constexpr uint8_t kUart16550 = 3;
inline constexpr uint8_t kUart16550A = 4;
inline constexpr std::array<std::string_view, 5> UartTypeNames = {"No UART", "8250B", "8250A/16450", "16550",
                                                                  "16550A"};

// Ps2AddressMode: which address set the third and fourth port get.
inline constexpr uint8_t kPs2AlwaysPs2 = 0;
inline constexpr uint8_t kPs2AlwaysStandard = 1;
inline constexpr uint8_t kPs2AskBios = 2;

inline constexpr uint8_t kHighestIrq = 15;

struct UartDriverState {
    std::array<uint16_t, kPortCount> PortBaseTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
    std::array<uint8_t, kPortCount> PortIrqTable = {4, 3, 4, 3, 3, 3, 3, 3};
    std::array<uint8_t, kPortCount> PortVectorTable = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
    uint8_t Ps2AddressMode = kPs2AskBios;
    // Interrupt entry k + 1 serves the record in registry slot k + 1.
    std::array<pc::InterruptHandler, kInterruptEntries> InterruptEntries{};
    std::array<bool, kInterruptEntries> InterruptEntryInUse{};
};
extern UartDriverState UartDriver;

// Start-up, after the registry: the UART operations into slots 0-29, the
// port tables as the program was loaded with them, all entry points free.
void ActivateUartDriver();
// Back to the state before activation (tables at their defaults), for tests.
void ResetUartDriver();

// Operations of the table.
void SetPortAddress(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);
void OpenPort(PortHandle& handle, uint8_t index, uint16_t rxSize, uint16_t txSize);
void SetupPort(PortHandle& handle, uint8_t index, int32_t speed, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
               uint16_t rxSize, uint16_t txSize, uint16_t options);
void ClosePort(PortHandle& handle);
void EnablePortInterrupts(PortHandle handle, bool installVector);
void DisablePortInterrupts(PortHandle handle, bool restoreVector);
void SaveUartState(PortHandle handle, UartSaveArea& area);
void RestoreUartState(PortHandle handle, const UartSaveArea& area);

// The tests and register routines they are built from.
bool UartPresent(uint16_t base);
bool UartIerWorks(uint16_t base);
uint8_t DetectUart(uint16_t base, bool checkPresence);
void SetFifo(uint16_t base, bool enable, uint8_t level);
void SaveUartRegisters(uint16_t base, UartSaveArea& area);
void RestoreUartRegisters(uint16_t base, const UartSaveArea& area);
bool IsPs2Machine();

}  // namespace serial
