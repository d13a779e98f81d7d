// Checks every bundle's host fixture runs: each declared member dropped in turn from a fresh host,
// the pass run, and whatever the bundle's overrides do against the broken host exercised.
//
// Invariants: every round starts from a reset runtime (the caller's reset); a member whose class
// exists before the skeleton is defined (a platform class) is taken off that class when it is a
// method, and left out of the rounds when it is a variable or an adoption; a method the host class
// still answers through its platform superclass once dropped is left out too (no host lacks it). A
// drop counts as named when any pass of the round (the main one or a late one) fails on it.
#pragma once

#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace axhosts {

struct DropRound {
    std::function<void()> reset;                     // the test environment's reset of the runtime and kit
    std::function<axrt::LoadedBundle()> load;        // the bundle, loaded to be initialised later
    std::map<std::string, std::string> superclasses; // over the skeleton's guesses
    std::function<void(axrt::Runtime &)> extras;     // host members the skeleton does not declare
    std::set<std::string> late;                      // classes a host bundle brings (defined by `later`)
    // After the main pass: loads the host bundles that bring late classes (defining them with the
    // skeleton's defineLate) and lets the late passes run.
    std::function<void(axrt::Runtime &, const HostSkeleton &, const SkeletonVariant &)> later;
    std::function<void()> exercise; // drives the overrides against the broken host
};

// One line per member whose drop did not give NO naming it ("<member>: <what happened>").
std::vector<std::string> dropEachMember(const DropRound &round);

} // namespace axhosts
