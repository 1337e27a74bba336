// The run time's heap, limited to the program's own size so that a command
// interpreter still fits beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

void HeapInit(uint32_t limitBytes);

// Allocates `size` bytes; an exhausted heap ends the program with run-time
// error 203.
void* HeapAlloc(uint32_t size);

// Allocates `size` bytes; nullptr when the heap cannot supply them.
void* HeapTryAlloc(uint32_t size);

// A block for a host object of `hostSize` bytes that counts against the heap
// as `size` bytes, the size the record has on the PC (a host pointer is wider
// than the PC's 4 bytes). An exhausted heap is run-time error 203.
void* HeapAllocRecord(uint32_t size, std::size_t hostSize);

// True when `count` blocks of `size` bytes each would fit in the heap now, so
// that a program can stop taking data before its heap runs out.
bool HeapHasRoom(uint32_t size, uint32_t count);

// Gives back a block of `size` bytes (as counted); nullptr is ignored.
void HeapFree(void* block, uint32_t size);

// Total free bytes of the heap.
uint32_t HeapFreeTotal();

}  // namespace pc
