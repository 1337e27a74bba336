// The run time's heap: a byte budget like a real-mode heap of the program's
// own size, blocks rounded up to 8 bytes as that heap keeps them, memory
// from the host allocator. Live blocks are known, so a bad free is caught
// and a new heap gives back everything the last one still held.
#include "pc/heap.h"

#include <cstdlib>
#include <unordered_map>

#include "pc/runtime.h"

namespace pc {

namespace {

constexpr uint32_t kHeapGranule = 8;
constexpr uint16_t kErrInvalidPointer = 204;

struct HeapState {
    uint32_t limit = 0;
    uint32_t used = 0;
    std::unordered_map<void*, uint32_t> blocks;  // live block -> rounded size
};

HeapState Heap;

uint64_t Rounded(uint32_t size) { return (uint64_t{size} + kHeapGranule - 1) / kHeapGranule * kHeapGranule; }

void ReleaseAll() {
    for (auto& [block, size] : Heap.blocks) std::free(block);
    Heap.blocks.clear();
}

}  // namespace

void HeapInit(uint32_t limitBytes) {
    ReleaseAll();
    Heap.limit = limitBytes;
    Heap.used = 0;
}

void* HeapTryAlloc(uint32_t size) {
    const uint64_t rounded = Rounded(size);
    if (rounded > Heap.limit - Heap.used) return nullptr;
    void* block = std::malloc(rounded == 0 ? 1 : rounded);
    if (block == nullptr) return nullptr;
    Heap.blocks.emplace(block, static_cast<uint32_t>(rounded));
    Heap.used += static_cast<uint32_t>(rounded);
    return block;
}

void* HeapAlloc(uint32_t size) {
    void* block = HeapTryAlloc(size);
    if (block == nullptr) RunError(kErrHeapOverflow, "heap overflow");
    return block;
}

void HeapFree(void* block, uint32_t size) {
    if (block == nullptr) return;
    auto found = Heap.blocks.find(block);
    if (found == Heap.blocks.end() || found->second != Rounded(size)) {
        RunError(kErrInvalidPointer, "invalid pointer operation");
    }
    Heap.used -= found->second;
    Heap.blocks.erase(found);
    std::free(block);
}

uint32_t HeapFreeTotal() { return Heap.limit - Heap.used; }

}  // namespace pc
