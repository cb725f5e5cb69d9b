/*
 * Tracks every global block in a mutex-guarded table keyed by its handle, and every task
 * allocation in a second table keyed by its malloc address. A fixed block's handle is its vector's
 * data address. A moveable block's handle is a one-byte token it owns, so that handle is never a
 * data address. Freeing a handle or pointer that neither table knows leaves everything unchanged
 * and increments that table's bad-free count.
 */
#include "platform/console/runtime/GlobalMemory.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace pw::rt {

using namespace pw::com;

namespace {

// flags is kept so that GlobalReAlloc can tell a moveable block from a fixed one. locks counts
// GlobalLock calls not yet matched by GlobalUnlock.
struct TBlock {
    UINT flags;
    std::vector<uint8_t> bytes;
    int locks = 0;
    // A moveable block's handle: a token of its own, never a data address.
    std::unique_ptr<char> token;
};

struct TBlockTable {
    std::mutex lock;
    std::unordered_map<HGLOBAL, TBlock> blocks;
    size_t badFrees = 0;
};

TBlockTable& Blocks() {
    static TBlockTable* table = new TBlockTable; // lives as long as the process
    return *table;
}

struct TTaskTable {
    std::mutex lock;
    std::unordered_map<void*, SIZE_T> blocks;
    size_t badFrees = 0;
};

TTaskTable& TaskBlocks() {
    static TTaskTable* table = new TTaskTable;
    return *table;
}

bool IsMoveable(UINT flags) {
    return (flags & GMEM_MOVEABLE) != 0;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
    try {
        TBlock block;
        block.flags = flags;
        // A fixed block needs an address of its own even when empty.
        block.bytes.reserve(size ? size : 1);
        block.bytes.resize(size, 0);
        HGLOBAL handle;
        if (IsMoveable(flags)) {
            block.token = std::make_unique<char>();
            handle = reinterpret_cast<HGLOBAL>(block.token.get());
        } else {
            handle = reinterpret_cast<HGLOBAL>(block.bytes.data());
        }
        TBlockTable& table = Blocks();
        std::lock_guard guard(table.lock);
        // Moving the block keeps both the vector's buffer and the token at the same addresses, so
        // the handle taken above still names it.
        table.blocks.emplace(handle, std::move(block));
        return handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (!block)
        return nullptr;
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    if (table.blocks.erase(block) == 0) {
        ++table.badFrees;
        // The unknown handle is given back to mark the failure. A null handle returns earlier and
        // is not counted.
        return block;
    }
    return nullptr;
}

void* GlobalLock(HGLOBAL block) {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(block);
    if (it == table.blocks.end())
        return nullptr;
    ++it->second.locks;
    // The pointer stays valid only until the block is freed or GlobalReAlloc resizes its vector.
    return it->second.bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(block);
    if (it == table.blocks.end() || it->second.locks == 0)
        return FALSE;
    // Example: after two locks, the first unlock gives TRUE and the second FALSE. A third gives
    // FALSE because the count is already 0.
    return --it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(block);
    if (it == table.blocks.end())
        return 0;
    return it->second.bytes.size();
}

HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags) {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(block);
    // Only a moveable block may be resized, because a fixed block's handle is its data address and
    // a resize can move the data.
    if (it == table.blocks.end() || !IsMoveable(it->second.flags))
        return nullptr;
    try {
        it->second.bytes.resize(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return block;
}

bool GlobalIsLive(HGLOBAL block, SIZE_T minSize) {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(block);
    return it != table.blocks.end() && it->second.bytes.size() >= minSize;
}

size_t GlobalLiveCount() {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    return table.blocks.size();
}

size_t GlobalBadFreeCount() {
    TBlockTable& table = Blocks();
    std::lock_guard guard(table.lock);
    return table.badFrees;
}

void* CoTaskMemAlloc(SIZE_T size) {
    // Asking for 1 byte when size is 0 still gives a distinct, non-null pointer that can be
    // recorded. The recorded size stays 0.
    void* memory = std::malloc(size ? size : 1);
    if (!memory)
        return nullptr;
    TTaskTable& table = TaskBlocks();
    std::lock_guard guard(table.lock);
    try {
        table.blocks.emplace(memory, size);
    } catch (const std::bad_alloc&) {
        // The memory is freed when it cannot be recorded, so no untracked block is left behind.
        std::free(memory);
        return nullptr;
    }
    return memory;
}

void CoTaskMemFree(void* memory) {
    if (!memory)
        return;
    TTaskTable& table = TaskBlocks();
    std::lock_guard guard(table.lock);
    // An unknown pointer is never passed to free.
    if (table.blocks.erase(memory) == 0) {
        ++table.badFrees;
        return;
    }
    std::free(memory);
}

size_t TaskMemLiveCount() {
    TTaskTable& table = TaskBlocks();
    std::lock_guard guard(table.lock);
    return table.blocks.size();
}

size_t TaskMemBadFreeCount() {
    TTaskTable& table = TaskBlocks();
    std::lock_guard guard(table.lock);
    return table.badFrees;
}

} // namespace pw::rt
