// The symbol-lookup framework's symbolicator of a live process: its symbol owners (loaded
// images: name, path, UUID, processor type name, regions), symbols by mangled name, the symbol
// of an address with its source file and line; and the thread sampler: every thread's port, name,
// dispatch queue name and frames, innermost first.
//
// Invariants:
// - On Linux (libdw) the pid is the task; owners are the process's ELF modules as mapped at
//   creation, each with one "__TEXT" region over its whole mapping. A C symbol's mangled name is
//   its name with a leading "_" ("__faultledger_info__" is "___faultledger_info__"); the core
//   runtime owner (kCoreRuntimeOwner) is the executable.
// - A walk may raise PlatformException (the framework's exception), which the caller catches.
// - A test's factories (Addrlore/testing.h) go ahead of the Linux ones.
#pragma once

#include <Addrlore/shared_caches.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Addrlore {

// Creation flags of a symbolicator that reads no symbols (images only).
inline constexpr uint32_t kSymbolicatorImagesOnly = 0xf0000;
inline constexpr const char *kCoreRuntimeOwner = "CoreRuntime";

class PlatformException : public std::runtime_error {
public:
    PlatformException(const std::string &description, std::string callStack)
        : std::runtime_error(description), callStack_(std::move(callStack)) {}
    const std::string &callStack() const { return callStack_; }

private:
    std::string callStack_;
};

struct Region {
    std::string name;
    uint64_t start = 0, length = 0;
};

struct SymbolOwner {
    std::string name, path;
    std::optional<UUIDBytes> uuid;
    std::string cpuTypeName;
    std::vector<Region> regions;
};

struct Symbol {
    std::string name, mangledName;
    uint64_t start = 0, length = 0;
    std::optional<std::string> sourceFile;
    std::optional<uint32_t> sourceLine;
};

class Symbolicator {
public:
    virtual ~Symbolicator() = default;
    // Every owner, in load order.
    virtual void forEachOwner(const std::function<void(const SymbolOwner &)> &visit) = 0;
    virtual std::optional<SymbolOwner> ownerNamed(const std::string &name) = 0;
    virtual std::vector<Symbol> symbolsWithMangledName(const SymbolOwner &owner,
                                                       const std::string &mangled) = 0;
    // The symbol covering the address, with its source position when known.
    virtual std::optional<Symbol> symbolForAddress(uint64_t address) = 0;
};

// The symbolicator of a task (nullptr when the process cannot be read).
std::unique_ptr<Symbolicator> makeSymbolicator(int32_t task, uint32_t flags = 0);

struct SampledThread {
    int64_t port = 0;
    std::string name, queueName;
    std::vector<uint64_t> frames; // innermost first
};

struct SamplerOptions {
    bool symbolLookup = false;
    // The caller holds every thread of the task stopped (attached); else the sampler stops each
    // thread while it reads it.
    bool threadsStopped = false;
};

// Every thread of the task sampled once (none when the task cannot be read).
std::vector<SampledThread> sampleThreads(int32_t task, const SamplerOptions &options);

// The Linux ones, whatever a test set.
std::unique_ptr<Symbolicator> makeLinuxSymbolicator(int32_t task, uint32_t flags);
std::vector<SampledThread> sampleLinuxThreads(int32_t task, const SamplerOptions &options);

} // namespace Addrlore
