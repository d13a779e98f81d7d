// The hardware registry: a tree of driver and device entries, each with a class (and the classes it
// derives from), a name and properties, shown in two planes, "IOService" and "IODeviceTree". The
// entries come from the entry sources (registry/sources.h): every "/etc/registry/*.plist" under the
// device root, the power source ("IOPMPowerSource", the device's power-source facts) and whatever
// other libraries add. The tree is built again when a source changes; handles taken before keep their
// entries, and iterators over the old tree become invalid.
//
// Handles are unsigned 32-bit numbers (0: none) counted per process: every handle an operation hands
// out is the caller's to release(). Entries, iterators, connections, notification ports and
// notifications share the numbering.
//
// Matching dictionaries: "IOProviderClass" (the class or one it derives from), "IONameMatch" (text,
// array of texts, or a dictionary whose keys are the names; an entry matches by its name or an item
// of its "compatible" property), "IOPropertyMatch" (a dictionary every pair of which the entry's
// properties hold) and any other key, which the entry's property of that name must equal.
//
// Values keep their property-list kinds; an integer counts 4 bytes unless it needs 8 (numberSize).
#pragma once

#include <registry/return_codes.h>

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

using Handle = uint32_t;

inline constexpr const char *kServicePlane = "IOService";
inline constexpr const char *kDeviceTreePlane = "IODeviceTree";

inline constexpr const char *kProviderClassKey = "IOProviderClass";
inline constexpr const char *kNameMatchKey = "IONameMatch";
inline constexpr const char *kPropertyMatchKey = "IOPropertyMatch";

// ---- Matching ----
platform::Value::Dictionary serviceMatching(std::string_view className);
platform::Value::Dictionary nameMatching(std::string_view name);
// The first entry of the service plane (depth first, in source order) that matches; 0 when none.
Handle matchingService(const platform::Value::Dictionary &matching);
std::vector<Handle> matchingServices(const platform::Value::Dictionary &matching);
// The entry at "<plane>:/<name>/<name>..." (a path without a plane is in the service plane); 0 when none.
Handle entryFromPath(std::string_view path);
Handle rootEntry();

// ---- Handles ----
void retain(Handle handle);
KernReturn release(Handle handle);
bool isValidHandle(Handle handle);
// Handles handed out and not yet released (every kind).
size_t openHandleCount();

// ---- One entry ----
std::string entryName(Handle entry);
std::string entryClass(Handle entry);
bool conformsTo(Handle entry, std::string_view className);
// "<plane>:/a/b"; empty when the entry is not in the plane.
std::string entryPath(Handle entry, std::string_view plane);
uint64_t entryID(Handle entry);

// One property after the read hooks (none when missing, on a failure the testing seams inject, or for
// a handle that names no entry).
std::optional<platform::Value> entryProperty(Handle entry, std::string_view key);
// All of them; kNotFound for a handle that names no entry, kError on an injected failure.
KernReturn entryProperties(Handle entry, platform::Value::Dictionary &out);
// Merged into the entry's properties after the write hooks (which may answer instead).
KernReturn setEntryProperties(Handle entry, const platform::Value::Dictionary &properties);
KernReturn setEntryProperty(Handle entry, std::string_view key, platform::Value value);

// ---- Iterators ----
enum class IterationOptions { Children, Recursive };
// Entries below `entry` in the plane (children in order; recursively depth first).
KernReturn createIterator(Handle entry, std::string_view plane, IterationOptions options, Handle &iterator);
// Every entry under the plane's root, recursively.
KernReturn createPlaneIterator(std::string_view plane, Handle &iterator);
// The next entry (a handle to release), 0 at the end or once the iterator is invalid.
Handle iteratorNext(Handle iterator);
// False once the tree changed under the iterator; reset() starts it again on the new tree.
bool iteratorIsValid(Handle iterator);
void iteratorReset(Handle iterator);

// ---- Searching a plane in one pass ----
// Every entry under the plane's root, in iteration order, whose property `key` `keep` accepts: the
// first `capacity` of them as handles into `out` (the caller's to release); answers how many were
// kept, or none for an unknown plane. The pass reads one tree as it was when it began. Injected
// read failures apply, and so do read hooks scoped to a class (those entries are read as
// entryProperty reads them, outside the tree's lock); hooks for every entry do not (hasReadHooks()
// tells when one makes an entry-by-entry walk due).
std::optional<size_t> searchPlane(std::string_view plane, std::string_view key,
                                  const std::function<bool(const platform::Value &)> &keep, Handle *out,
                                  size_t capacity);
bool hasReadHooks();

// ---- Values ----
// Bytes of a number: 4 for an integer that fits 32 bits, 8 for a larger one or a real.
size_t numberSize(const platform::Value &value);

// Builds the tree again from the sources now (the sources' change checks do this by themselves).
void reload();

} // namespace registry
