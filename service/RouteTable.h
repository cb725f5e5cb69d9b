// The route cache of a gateway: which forward host accepted a recipient (SMTP) or a
// login (POP3, IMAP4), kept for the gateway's "cache" time so that the next session
// for the same key goes straight there. Shared by all sessions of one gateway under
// its own lock; lives only in memory. Expired entries are dropped by lookups, at most
// once a minute, so an entry may outlive its lifetime by up to that minute.
#pragma once

#include "common/XmlTools.h"
#include "service/Common.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pw {

class TRouteInfo {
public:
    TRouteInfo(std::string key, std::string server, uint32_t created)
        : Key(std::move(key)), Server(std::move(server)), Created(created) {}

    // Milliseconds since the entry was made, right across a wrap of the tick count.
    int32_t Age() const;

    std::string Key;    // the recipient address or user name as the session passed it
    std::string Server; // the forward host's "address" text
    uint32_t Created;   // tick count when added
};

// The entries in the order they were added; owns them. An index of the keys folded to
// upper case finds a key's oldest entry without walking the others.
class TRouteInfoList {
public:
    TRouteInfoList() = default;
    TRouteInfoList(const TRouteInfoList&) = delete;
    TRouteInfoList& operator=(const TRouteInfoList&) = delete;

    size_t Count() const { return FItems.size(); }
    // The entry at index, counting from the oldest; walks there (for tests and tools).
    const TRouteInfo& Items(size_t index) const;
    // The oldest entry whose key equals key without case, or nullptr.
    const TRouteInfo* Find(std::string_view key) const;

    void Add(TRouteInfo info);
    // Drops every entry older than lifetime milliseconds.
    void RemoveOlderThan(int64_t lifetime);

private:
    using TItems = std::list<TRouteInfo>;
    struct TKeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    TItems FItems;
    // Each folded key's entries, oldest first.
    std::unordered_map<std::string, std::vector<TItems::iterator>, TKeyHash, std::equal_to<>>
        FByKey;
};

class TRouteTable : public TThreadSafeObject {
public:
    // element is the gateway's configuration element (borrowed); its "cache" child gives
    // the lifetime of an entry in seconds, 3600 when missing or not a number.
    explicit TRouteTable(TXmlElement* element);
    virtual ~TRouteTable() = default;

    // Remembers that server accepted key; an entry with the same key is not replaced.
    void AddRoute(const std::string& key, const std::string& server);
    // The forward host of the oldest entry for key, or "" when there is none.
    std::string Lookup(std::string_view key);
    // Drops the expired entries now.
    void Purge();

    static constexpr uint32_t kPurgeInterval = 60000; // milliseconds
    static constexpr int kDefaultCacheSeconds = 3600;

    const TRouteInfoList& Entries() const { return FEntries; }

private:
    TRouteInfoList FEntries;
    TXmlElement* FElement;
    uint32_t FLastPurge;
};

// One table class per protocol; they differ only in what their keys are.
class TSmtpRecipientTable : public TRouteTable {
public:
    using TRouteTable::TRouteTable;
};
class TPop3AccountTable : public TRouteTable {
public:
    using TRouteTable::TRouteTable;
};
class TImapAccountTable : public TRouteTable {
public:
    using TRouteTable::TRouteTable;
};

} // namespace pw
