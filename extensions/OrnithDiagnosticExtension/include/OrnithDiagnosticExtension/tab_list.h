// The browser's open tabs as the lines of the tab list, from its saved state (a dictionary the
// browser writes).
//
// Invariants: a document list that is no array reads as none; an entry that is no dictionary, or has
// no address or an empty one, is skipped; an active index that is missing or no number is
// 0x7FFFFFFF, which marks no tab. User information ("name:password@") is cut from every address;
// anything else stays as the browser wrote it, private tabs included ("Private: ").
#pragma once

#include <foundation/value.h>

#include <string>
#include <string_view>

inline constexpr const char *OrnithStateDocumentsKey = "OrnithStateDocuments";
inline constexpr const char *OrnithStatePrivateDocumentsKey = "OrnithStatePrivateDocuments";
inline constexpr const char *OrnithStateActiveDocumentIndexKey = "OrnithStateActiveDocumentIndex";
inline constexpr const char *OrnithStatePrivateActiveDocumentIndexKey =
    "OrnithStatePrivateActiveDocumentIndex";
inline constexpr const char *OrnithStateDocumentURLKey = "OrnithStateDocumentURL";
inline constexpr const char *kPrivateBrowsingDefaultsKey = "PrivateBrowsing";
inline constexpr uint64_t kOrnithNoTab = 0x7FFFFFFF;

// The text of the tab list: its lines joined with "\n", or "No tabs found." when there is none.
std::string OrnithTabListText(const platform::Value &savedState, bool privateBrowsing);
// An address without its user information.
std::string OrnithAddressWithoutUserInformation(std::string_view address);
