// The run time's heap: a byte budget like a real-mode heap of the program's
// own size, blocks rounded up to 8 bytes as that heap keeps them, memory
// from the host allocator. Live blocks are known, so a bad free is caught
// and a new heap gives back everything the last one still held.
#include "pc/dos/heap.h"

#include <cstdlib>
#include <memory_resource>
#include <unordered_map>

#include "pc/dos/runtime.h"

namespace pc {

namespace {

constexpr uint32_t kHeapGranule = 8;
constexpr uint16_t kErrInvalidPointer = 204;

// The table's entries come from a pool of its own, not one host allocation
// an entry: a program that keeps many small blocks makes and frees an entry
// with each.
struct HeapState {
    uint32_t limit = 0;
    uint32_t used = 0;
    std::pmr::unsynchronized_pool_resource entries;
    std::pmr::unordered_map<void*, uint32_t> blocks{&entries};  // live block -> rounded size
};

HeapState Heap;

uint64_t Rounded(uint32_t size) { return (uint64_t{size} + kHeapGranule - 1) / kHeapGranule * kHeapGranule; }

// The table starts again small: clearing it would blank every bucket the
// largest heap so far needed, at every reset.
void ReleaseAll() {
    if (Heap.blocks.empty()) return;
    for (auto& [block, size] : Heap.blocks) std::free(block);
    std::pmr::unordered_map<void*, uint32_t>(&Heap.entries).swap(Heap.blocks);
    Heap.entries.release();
}

// A block of host memory for `hostSize` bytes, counted as `size` bytes.
void* TryAllocCounted(uint32_t size, std::size_t hostSize) {
    const uint64_t rounded = Rounded(size);
    if (rounded > Heap.limit - Heap.used) return nullptr;
    void* block = std::malloc(hostSize == 0 ? 1 : hostSize);
    if (block == nullptr) return nullptr;
    Heap.blocks.emplace(block, static_cast<uint32_t>(rounded));
    Heap.used += static_cast<uint32_t>(rounded);
    return block;
}

void* AllocCounted(uint32_t size, std::size_t hostSize) {
    void* block = TryAllocCounted(size, hostSize);
    if (block == nullptr) RunError(kErrHeapOverflow, "heap overflow");
    return block;
}

}  // namespace

void HeapInit(uint32_t limitBytes) {
    ReleaseAll();
    Heap.limit = limitBytes;
    Heap.used = 0;
}

void* HeapTryAlloc(uint32_t size) { return TryAllocCounted(size, Rounded(size)); }

void* HeapAlloc(uint32_t size) { return AllocCounted(size, Rounded(size)); }

void* HeapAllocRecord(uint32_t size, std::size_t hostSize) { return AllocCounted(size, hostSize); }

bool HeapHasRoom(uint32_t size, uint32_t count) { return Rounded(size) * count <= Heap.limit - Heap.used; }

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
