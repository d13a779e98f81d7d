// The map-data framework's map-item storage: one place (name, coordinate, place identifier) as
// encoded bytes, a binary property list; and the error of a dictionary some framework handed over.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

class SKVMapItemStorage {
public:
    // None for bytes that are no such record.
    static std::optional<SKVMapItemStorage> initWithData(const platform::Data &bytes);
    platform::Data data() const;

    std::string name;
    double latitude = 0;
    double longitude = 0;
    uint64_t muid = 0;
    // A stand-in for a place not yet resolved; it names no usable coordinate.
    bool placeholder = false;
};

// The error a dictionary describes ("domain", "code", optional "description"), or none.
std::optional<platform::Error> SKVErrorFromDictionary(const platform::Value &dictionary);
