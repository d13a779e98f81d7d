// Accessor families of the wire message classes, so every field of every class offers the same
// operations under its own name.
#pragma once

#include <foundation/error.h>
#include <foundation/format.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace fl {

// An optional scalar: its value and presence flag, each settable on its own.
template <typename T> struct Scalar {
    T value{};
    bool has = false;
    bool operator==(const Scalar &other) const { return has == other.has && (!has || value == other.value); }
};

[[noreturn]] inline void raiseOutOfRange(size_t index, size_t count) {
    platform::raise(platform::kRangeException,
                    platform::format("idx (%tu) is out of range (%tu)", index, count));
}

template <typename T> const T &elementAt(const std::vector<T> &list, size_t index) {
    if (index >= list.size())
        raiseOutOfRange(index, list.size());
    return list[index];
}

} // namespace fl

// Getter, setter (sets the flag), has-accessor and its setter (keeps the value).
#define FL_SCALAR_FIELD(Type, name, Name)                                                                    \
    Type name() const { return name##_.value; }                                                              \
    void set##Name(Type value) {                                                                             \
        name##_.value = value;                                                                               \
        name##_.has = true;                                                                                  \
    }                                                                                                        \
    bool has##Name() const { return name##_.has; }                                                           \
    void setHas##Name(bool has) { name##_.has = has; }

// Getter and setter of a string, byte string or object; nothing means absent.
#define FL_OBJECT_FIELD(Type, name, Name)                                                                    \
    const std::optional<Type> &name() const { return name##_; }                                              \
    void set##Name(std::optional<Type> value) { name##_ = std::move(value); }                                \
    bool has##Name() const { return name##_.has_value(); }

// The whole list and its clear, add, count and element-at-index operations.
#define FL_LIST_FIELD(Type, list, List, single, Single)                                                      \
    const std::vector<Type> &list() const { return list##_; }                                                \
    std::vector<Type> &list() { return list##_; }                                                            \
    void set##List(std::vector<Type> value) { list##_ = std::move(value); }                                  \
    void clear##List() { list##_.clear(); }                                                                  \
    void add##Single(Type value) { list##_.push_back(std::move(value)); }                                    \
    size_t list##Count() const { return list##_.size(); }                                                    \
    const Type &single##AtIndex(size_t index) const { return fl::elementAt(list##_, index); }

// The operations every wire class offers: its wire form (fields in ascending number), a merge
// (present scalars overwrite, present objects replace, list elements are appended), a copy of its
// present fields into another (a non-empty list replaces the other's), exact equality and its
// hash, and the dictionary and description the logs print.
#define FL_MESSAGE_OPERATIONS(Class)                                                                         \
    void writeTo(protobuf::ProtoWriter &writer) const override;                                              \
    bool readFrom(protobuf::ProtoReader &reader) override;                                                   \
    void mergeFrom(const Class &other);                                                                      \
    void copyTo(Class &other) const;                                                                         \
    bool operator==(const Class &other) const;                                                               \
    size_t hash() const;                                                                                     \
    platform::Value dictionaryRepresentation() const;                                                        \
    std::string description() const;                                                                         \
                                                                                                             \
protected:                                                                                                   \
    size_t computeByteSize() const override;                                                                 \
                                                                                                             \
public:
