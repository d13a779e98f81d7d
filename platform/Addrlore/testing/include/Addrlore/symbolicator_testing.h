// A stated symbolicator and thread sampler for tests (library Addrlore_testing): owners with their
// symbols, an address table, and a platform exception raised when the walk reaches owner N.
#pragma once

#include <Addrlore/symbolicator.h>

#include <testing/seams.h>

#include <map>
#include <mutex>

namespace Addrlore::testkit {

struct FakeOwner {
    SymbolOwner owner;
    std::vector<Symbol> symbols; // by mangled name; also found by address
};

class FakeSymbolicator final : public Symbolicator {
public:
    std::vector<FakeOwner> owners;
    std::optional<size_t> throwAtOwner; // the walk raises when it reaches this index

    void forEachOwner(const std::function<void(const SymbolOwner &)> &visit) override;
    std::optional<SymbolOwner> ownerNamed(const std::string &name) override;
    std::vector<Symbol> symbolsWithMangledName(const SymbolOwner &owner, const std::string &mangled) override;
    std::optional<Symbol> symbolForAddress(uint64_t address) override;
};

struct Symbolicators {
    std::mutex mutex;
    std::shared_ptr<FakeSymbolicator> fake; // every symbolicator made answers as this one
    int made = 0;
    std::vector<uint32_t> flags; // of each one made
    bool refuse = false;         // makeSymbolicator answers nullptr
};

// From now on makeSymbolicator answers copies of `fake` (recording each creation in the result)
// and sampleThreads answers `threads`.
std::shared_ptr<Symbolicators> useFakes(FakeSymbolicator fake, std::vector<SampledThread> threads);
void resetSymbolicator();

inline const bool kSymbolicatorSeamsRegistered =
    testing_support::seams::registerReset("Addrlore-symbolicator", &resetSymbolicator);

} // namespace Addrlore::testkit
