/*
 * Answers symbol lookups from owners and symbols a test has listed, and installs that fake behind
 * makeSymbolicator and sampleThreads. The installed factory and the test share one Symbolicators
 * record, so the test can read what was made and change later answers.
 */
#include "symbolicator_hooks.h"

#include <Addrlore/symbolicator_testing.h>

#include <algorithm>

namespace Addrlore::testkit {

void FakeSymbolicator::forEachOwner(const std::function<void(const SymbolOwner &)> &visit) {
    for (size_t i = 0; i < owners.size(); ++i) {
        // The check precedes the visit, so with throwAtOwner = 1 owner 0 is visited and owner 1 is
        // not. An index past the end never raises.
        if (throwAtOwner && *throwAtOwner == i)
            throw PlatformException("owner " + std::to_string(i) + " is unreadable", "0x1 0x2");
        visit(owners[i].owner);
    }
}

std::optional<SymbolOwner> FakeSymbolicator::ownerNamed(const std::string &name) {
    for (const auto &each : owners)
        if (each.owner.name == name)
            return each.owner;
    return std::nullopt;
}

std::vector<Symbol> FakeSymbolicator::symbolsWithMangledName(const SymbolOwner &owner,
                                                             const std::string &mangled) {
    std::vector<Symbol> out;
    // Owners are matched by path, not name, and symbols of all owners sharing the path are
    // collected.
    for (const auto &each : owners)
        if (each.owner.path == owner.path)
            for (const auto &symbol : each.symbols)
                if (symbol.mangledName == mangled)
                    out.push_back(symbol);
    return out;
}

std::optional<Symbol> FakeSymbolicator::symbolForAddress(uint64_t address) {
    // The first match in list order wins. A length of 0 counts as 1, so such a symbol at 0x1000
    // covers just 0x1000; testing the start first keeps the subtraction from wrapping.
    for (const auto &each : owners)
        for (const auto &symbol : each.symbols)
            if (address >= symbol.start && address - symbol.start < std::max<uint64_t>(symbol.length, 1))
                return symbol;
    return std::nullopt;
}

std::shared_ptr<Symbolicators> useFakes(FakeSymbolicator fake, std::vector<SampledThread> threads) {
    auto state = std::make_shared<Symbolicators>();
    state->fake = std::make_shared<FakeSymbolicator>(std::move(fake));
    hooks::setSymbolicatorFactory([state](int32_t, uint32_t flags) -> std::unique_ptr<Symbolicator> {
        std::lock_guard lock(state->mutex);
        // Refused creations are counted too, with their flags.
        ++state->made;
        state->flags.push_back(flags);
        if (state->refuse)
            return nullptr;
        // Each symbolicator is its own copy, so a later change to state->fake reaches only those
        // made afterwards.
        return std::make_unique<FakeSymbolicator>(*state->fake);
    });
    hooks::setThreadSampler([threads](int32_t, const SamplerOptions &) { return threads; });
    return state;
}

void resetSymbolicator() {
    hooks::setSymbolicatorFactory(nullptr);
    hooks::setThreadSampler(nullptr);
}

} // namespace Addrlore::testkit
