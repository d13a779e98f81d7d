// Object identifiers: which record of which entity in which store. An identifier is temporary from
// insert until its first save and then permanent, with the URI form "x-stratyx://<store
// UUID>/<Entity>/<row>".
//
// Invariants: copies of one identifier share one core, so a temporary identifier handed out before a
// save reads as permanent after it (the row is published atomically). Two identifiers are equal when
// they share a core, or when both are permanent and name the same store, entity and row. A temporary
// identifier's URI ("x-stratyx:///<Entity>/t<n>") resolves to nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Stratyx {

class ManagedObjectID {
public:
    ManagedObjectID() = default; // no object

    explicit operator bool() const { return core_ != nullptr; }
    const std::string &entityName() const;
    bool isTemporaryID() const;
    // The row in the store (0 while temporary).
    int64_t row() const;
    std::string URIRepresentation() const;

    bool operator==(const ManagedObjectID &other) const;
    size_t hash() const;

    struct Core;
    explicit ManagedObjectID(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    const std::shared_ptr<Core> &core() const { return core_; }

private:
    std::shared_ptr<Core> core_;
};

} // namespace Stratyx

template <> struct std::hash<Stratyx::ManagedObjectID> {
    size_t operator()(const Stratyx::ManagedObjectID &id) const { return id.hash(); }
};
