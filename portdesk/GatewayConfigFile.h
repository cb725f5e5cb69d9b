// The console's copy of config.xml. It remembers the file's size, modification time and
// bytes as this console last loaded or saved them, and refuses to save over a file whose
// bytes another program (another console, an editor) changed since, so that no change is lost
// silently. The save itself is atomic, and a refused save takes the document back to what
// the file held, so that the console never shows or later saves what was not saved.
#pragma once

#include "common/XmlTools.h"
#include "snapin/SnapinNodes.h"

#include <cstdint>
#include <string>

namespace pw::portdesk {

// The console is built on the snap-in framework: its names are this namespace's too.

class TGatewayConfigDocument : public TXmlDocument {
public:
    // Loads fileName and remembers it; raises the file layer's or the parser's error.
    void Open(const std::string& fileName);
    // Makes the document "<config></config>" and saves it as fileName (first run).
    void Create(const std::string& fileName);
    // Saves to FileName() unless the file's bytes changed since this console last loaded or
    // saved it (a file only touched is saved over); then raises "config.xml was changed by another
    // program; nothing was saved. ..." (the next reload, at the console's tick, shows that change).
    // When the save is refused or fails, the document is first put back as this console
    // last loaded or saved it (every item obtained before goes stale).
    void SaveChecked();
    // True when the file on disk is not the one this console last loaded, saved or refused
    // to load: another inode (a save replaces the file), size or modification time. Reads
    // no byte of it, so that a timer may ask often.
    bool ChangedOnDisk() const;
    // Loads FileName() again: true when its bytes differ from those loaded or saved last
    // (every item obtained before goes stale), false when they are the same. A file that
    // does not parse leaves the document as it was and counts as seen, so that
    // ChangedOnDisk is false until the file changes again; the parser's error is raised.
    bool Reload();

private:
    // A file as a stat sees it; Exists false when it cannot be seen.
    struct TFileId {
        bool Exists = false;
        std::uintmax_t Inode = 0;
        std::uintmax_t Size = 0;
        std::int64_t ModifiedNs = 0;
        bool operator==(const TFileId&) const = default;
    };
    struct TStamp {
        TFileId File;
        std::string Bytes;
        bool operator==(const TStamp&) const = default;
    };
    static TFileId FileIdOf(const std::string& fileName);
    static TStamp StampOf(const std::string& fileName);
    // Both name an existing file of the same bytes, or neither names a file.
    static bool SameBytes(const TStamp& a, const TStamp& b);

    TStamp FStamp;
    // The file last loaded, saved or refused.
    TFileId FSeen;
};

// Gives manager its configuration: config.xml in the service's data folder, created as an
// empty configuration on the first run. Raises the file layer's or the parser's error.
void OpenGatewayConfig(snapin::TSnapinManager& manager);

// Saves the configuration: checked for a console's own document, else a plain save to the
// file last loaded or created.
void SaveGatewayConfig(TXmlDocument& config);

} // namespace pw::portdesk
