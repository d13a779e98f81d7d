// The maps-support framework's records as their encoded bytes (binary property lists): pins,
// bookmarks, and history items (search requests) with the property list of a list of them.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *HDWBookmarksKey = "HDWBookmarksKey";

struct HDWPinStorage {
    int64_t type = 0; // 1: a dropped pin
    std::string identifier;
    platform::Value droppedPin; // the pin's place, a dictionary
    static std::optional<HDWPinStorage> initWithData(const platform::Data &bytes);
    platform::Data data() const;
    bool operator==(const HDWPinStorage &) const = default;
};

struct HDWBookmarkStorage {
    std::string identifier;
    platform::Value place;
    static std::optional<HDWBookmarkStorage> initWithData(const platform::Data &bytes);
    platform::Data data() const;
    bool operator==(const HDWBookmarkStorage &) const = default;
};

// A history item is a dictionary; the list's property list is {"HDWSearchRequests": [items]}.
using HDWSearchRequestStorage = platform::Value;
platform::Value
HDWPropertyListFromSearchRequestStorageArray(const std::vector<HDWSearchRequestStorage> &items);
std::vector<HDWSearchRequestStorage>
HDWSearchRequestStorageArrayFromPropertyList(const platform::Value &list);
