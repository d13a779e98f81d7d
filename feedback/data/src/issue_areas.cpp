// The issue-area table: keywords of the portal's area choices (their part after ":") and the bundle
// identifiers of the programs and services of this system that belong to each area. The diagnostic
// extensions read these identifiers under "SDQExtensionAttachmentsParamBundleIDKey".
#include "issue_areas.h"

namespace {

// Answers keyword lookups from one fixed table, which is built in memory on first use and shared
// by the two functions below. A lookup hands out a pointer into the table instead of a copy, and
// null when the keyword is not there. Nothing changes the table once it is built, so such a
// pointer stays good for the rest of the process and the caller must not free it.
const std::map<std::string, std::vector<std::string>> &table() {
    // The map is allocated once and not deleted, so no destructor runs at exit and late callers
    // can still use it. Initialization of a function-local static is thread-safe, so simultaneous
    // first calls build a single table. Keywords have to be unique: of two entries with the same
    // key the map would keep just one. Identifiers may repeat across areas, as
    // "com.corvane.Sondex.Stallmon" does under "battery", "hang" and "performance", so a caller
    // that joins several areas has to expect duplicates.
    static const auto *areas = new std::map<std::string, std::vector<std::string>>{
        {"accessibility", {"com.corvane.Diagnostics"}},
        {"accounts", {"com.corvane.velqin.ds.zenthra.mobile.external"}},
        {"battery", {"com.corvane.Sondex.Stallmon", "com.corvane.stallmond"}},
        {"bluetooth", {"com.corvane.Sondex.Bluetooth"}},
        {"calls", {"com.corvane.Sondex.Baseband"}},
        {"car",
         {"com.corvane.motravia.service", "com.corvane.private.motravia", "com.corvane.motrel.in-car"}},
        {"carpairing", {"com.corvane.motravia.service", "com.corvane.private.motravia"}},
        {"cellular", {"com.corvane.Sondex.Baseband"}},
        {"crash", {"com.corvane.harbisk", "com.corvane.da"}},
        {"diagnostics", {"com.corvane.Diagnostics", "com.corvane.Tolvance"}},
        {"files", {"com.corvane.glancer.Marrowgate", "com.corvane.mobile.sweepora_system_files"}},
        {"hang", {"com.corvane.stallmond", "com.corvane.Sondex.Stallmon"}},
        {"history",
         {"com.corvane.OrnithShared.CloudHistory.PushReceived",
          "com.corvane.mobileornith.OrnithDiagnosticExtension"}},
        {"keys", {"com.corvane.mobile.trevad.xpc", "com.corvane.trevad.roll"}},
        {"logs", {"com.corvane.Sondex.Syslog", "com.corvane.Ferrimond.client"}},
        {"maps",
         {"com.corvane.farlomaps.xpc.Maps", "com.corvane.farlomaps.xpc.Skorvath",
          "com.corvane.private.tinsmel.maps.proxy"}},
        {"messages", {"com.corvane.Sondex.Messages"}},
        {"network", {"com.corvane.Sondex.WiFi", "com.corvane.Sondex.VPN"}},
        {"notifications", {"com.corvane.Hallowick", "com.corvane.Hallowick.Push"}},
        {"ornith",
         {"com.corvane.mobileornith.OrnithDiagnosticExtension",
          "com.corvane.skelbra-container.com.corvane.mobileornith"}},
        {"pairing", {"com.corvane.tessovar", "com.corvane.concordeld.connection"}},
        {"performance", {"com.corvane.Sondex.Stallmon", "com.corvane.stallmond"}},
        {"photos", {"com.corvane.glancer.Marrowgate", "com.corvane.glancer.cloudThumbnailDatabaseCleanup"}},
        {"push", {"com.corvane.Hallowick.Push"}},
        {"security", {"com.corvane.mobile.trevad.xpc"}},
        {"sharing",
         {"com.corvane.zqktransferservices.ZQKTransferAgent", "com.corvane.private.tinsmel.tellistransfers"}},
        {"signin", {"com.corvane.velqin.ds.zenthra.mobile.external"}},
        {"storage", {"com.corvane.tessel", "com.corvane.mobile.sweepora_system_files"}},
        {"sync",
         {"com.corvane.concordeld.tool", "com.corvane.concordeld.progress",
          "com.corvane.concordeld.connection"}},
        {"thumbnails",
         {"com.corvane.glancer.Marrowgate", "com.corvane.glancer.cloudThumbnailDatabaseCleanup"}},
        {"transfer",
         {"com.corvane.zqktransferservices.ZQKTransferAgent", "com.corvane.private.tinsmel.tellistransfers"}},
        {"vispen", {"com.corvane.Sondex.Vispen"}},
        {"frostframe", {"com.corvane.Sondex.Frostframe"}},
        {"ruinscroll", {"com.corvane.Sondex.Ruinscroll"}},
        {"vpn", {"com.corvane.Sondex.VPN"}},
        {"watch",
         {"com.corvane.tessovar", "com.corvane.private.tinsmel.ferrimond",
          "com.corvane.private.tinsmel.velomardiagnostics"}},
        {"web", {"com.corvane.velqin.ds.zenthra.mobile.external"}},
        {"wifi", {"com.corvane.Sondex.WiFi"}},
    };
    return *areas;
}

} // namespace

// The match is exact and case-sensitive: "wifi" finds a list of one identifier, while "WiFi" or a
// choice with its prefix still attached gives null.
const std::vector<std::string> *PLRIssueAreaBundleIDs(const std::string &keyword) {
    auto it = table().find(keyword);
    // Points at the vector inside the map node, in the order written in the table; callers must
    // test for null before reading it.
    return it == table().end() ? nullptr : &it->second;
}

// Counts keywords, not identifiers: "car" adds 1 although it lists three. It builds the table if
// no lookup has done so yet.
size_t PLRIssueAreaKeywordCount() { return table().size(); }
