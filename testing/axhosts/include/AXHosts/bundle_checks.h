// Checks every bundle's host fixture runs: each declared member dropped in turn from a fresh host,
// the pass run, and whatever the bundle's overrides do against the broken host exercised.
//
// Invariants: every round starts from a reset runtime (the caller's reset); a member whose class
// exists before the skeleton is defined (a platform class) is taken off that class when it is a
// method, and left out of the rounds when it is a variable or an adoption.
#pragma once

#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace axhosts {

struct DropRound {
    std::function<void()> reset;                     // the test environment's reset of the runtime and kit
    std::function<axrt::LoadedBundle()> load;        // the bundle, loaded to be initialised later
    std::map<std::string, std::string> superclasses; // over the skeleton's guesses
    std::function<void(axrt::Runtime &)> extras;     // host members the skeleton does not declare
    std::function<void()> exercise;                  // drives the overrides against the broken host
};

// One line per member whose drop did not give NO naming it ("<member>: <what happened>").
std::vector<std::string> dropEachMember(const DropRound &round);

} // namespace axhosts
