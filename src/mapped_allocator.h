// An allocator for large arrays that are filled soon after they are made:
// blocks of kMappedFrom bytes or more come from an anonymous mapping that the
// kernel is asked to back with huge pages, so that filling a few MB takes a
// few page faults instead of one for every 4 KB. Smaller blocks, and systems
// without huge pages, get ordinary memory; the contents are the same either way.
#ifndef ZOR_MAPPED_ALLOCATOR_H
#define ZOR_MAPPED_ALLOCATOR_H

#include <cstddef>
#include <new>
#include <utility>

// The size of a huge page on x86-64 and arm64 with 4 KB base pages; blocks
// are mapped whole multiples of it, aligned on it.
inline constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

// REQUIRES: bytes >= kMappedFrom. Throws std::bad_alloc when nothing can be
// mapped. The block reads as zeros until written.
void* mapBlock(std::size_t bytes);
// REQUIRES: block and bytes as given to and returned by one mapBlock.
void unmapBlock(void* block, std::size_t bytes) noexcept;

template <class T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedFrom) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(mapBlock(bytes));
    }
    // Elements made without a value are left as the memory holds them (zeros
    // for a mapped block): a vector sized for a reader to fill is not written
    // twice.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedFrom)
            ::operator delete(p);
        else
            unmapBlock(p, bytes);
    }
};

template <class T, class U>
bool operator==(const MappedAllocator<T>&, const MappedAllocator<U>&) noexcept { return true; }
template <class T, class U>
bool operator!=(const MappedAllocator<T>&, const MappedAllocator<U>&) noexcept { return false; }

#endif
