#include "mapped_allocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

std::size_t roundedUp(std::size_t bytes) { return (bytes + kMappedFrom - 1) / kMappedFrom * kMappedFrom; }

}  // namespace

// A huge page needs an aligned stretch of its size: one more is mapped and
// the ends around the aligned part are given back.
void* mapBlock(std::size_t bytes) {
    const std::size_t size = roundedUp(bytes);
    if (size < bytes || size + kMappedFrom < size) throw std::bad_alloc();
    void* raw = mmap(nullptr, size + kMappedFrom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kMappedFrom - 1) / kMappedFrom * kMappedFrom;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + kMappedFrom;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block is ordinary memory.
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void unmapBlock(void* block, std::size_t bytes) noexcept { munmap(block, roundedUp(bytes)); }
