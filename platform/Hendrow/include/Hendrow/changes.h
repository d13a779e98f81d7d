// What the wrist's end of the maps-support sync sends back to the phone's HDWSyncManager: all its
// pins (they replace the phone's, then observers are told) or one history item it changed.
#pragma once

#include <Hendrow/records.h>

#include <foundation/value.h>

#include <vector>

inline constexpr const char *kHDWPinsKey = "pins";
inline constexpr const char *kHDWHistoryItemKey = "historyItem";

platform::Value HDWPinsChange(const std::vector<HDWPinStorage> &pins);
platform::Value HDWHistoryItemChange(const HDWSearchRequestStorage &item);
