/*
 * Keeps one table of clipboard-format names for the whole process, guarded by one mutex. A name's
 * id is 0xC000 plus its index, so ids run without gaps and none is ever reused. Registering scans
 * the table and matches with SameText. Looking up an id is an index check under the same lock.
 */
#include "platform/console/runtime/ClipboardFormats.h"

#include "platform/text/TextCase.h"

#include <mutex>
#include <vector>

namespace pw::rt {

using namespace pw::com;

namespace {

constexpr CLIPFORMAT kFirstFormat = 0xC000;

struct TFormatTable {
    std::mutex lock;
    std::vector<std::string> names; // id kFirstFormat + index
};

TFormatTable& Formats() {
    // The table is never deleted, so calls made while other statics are being destroyed still find
    // it.
    static TFormatTable* table = new TFormatTable;
    return *table;
}

} // namespace

CLIPFORMAT RegisterClipboardFormatA(std::string_view name) {
    if (name.empty())
        return 0;
    TFormatTable& table = Formats();
    std::lock_guard guard(table.lock);
    for (size_t i = 0; i < table.names.size(); ++i)
        if (SameText(table.names[i], name))
            return static_cast<CLIPFORMAT>(kFirstFormat + i);
    // There are 0xFFFF - 0xC000 = 0x3FFF spare ids after the first. With 0x3FFF names already
    // held, the next one gets 0xFFFF; at 0x4000 names, registration gives 0.
    if (table.names.size() > 0xFFFFu - kFirstFormat)
        return 0;
    try {
        table.names.emplace_back(name);
    } catch (...) {
        return 0;
    }
    return static_cast<CLIPFORMAT>(kFirstFormat + table.names.size() - 1);
}

std::string GetClipboardFormatNameA(CLIPFORMAT id) {
    TFormatTable& table = Formats();
    std::lock_guard guard(table.lock);
    // Ids below 0xC000, including 0, and ids past the last registration give an empty string.
    if (id < kFirstFormat || static_cast<size_t>(id - kFirstFormat) >= table.names.size())
        return {};
    return table.names[id - kFirstFormat];
}

} // namespace pw::rt
