// The inspector: what an accessibility client reads of a host, as text. It walks as Panelry's
// accessibilityElementsUnder does (an element list in place of the subviews, a modal view hiding its
// siblings, hidden and transparent views skipped), and reads every answer through the runtime, so
// elements that are no views (layers, regions) and an element's own elements are reached too.
//
// One line per element, indented two spaces per level:
//   <Class>[ #identifier][ label="..."][ value="..."][ hint="..."][ traits=a,b][ frame=(x, y, w, h)]
//
// Invariants: reading never raises (every answer goes through a safe send); the walk stops at a
// depth of 32 and visits an object once.
#pragma once

#include <axrt/validation.h>
#include <axrt/value.h>

#include <string>

namespace axhosts {

class Inspector {
public:
    // The elements under `root` (a view, or any object with elements).
    static std::string dump(const axrt::Value &root);
    // One element's line (without indentation).
    static std::string line(const axrt::Value &element);
    // Panelry's accessibility posts so far, a line each ("layout changed", "announcement \"...\"").
    static std::string posts();
    static std::string reports();
    static std::string report(const axrt::PassReport &report) { return report.text(); }
    // Trait names of a trait set ("button,header"; unknown bits as hex).
    static std::string traitNames(uint64_t traits);
};

} // namespace axhosts
