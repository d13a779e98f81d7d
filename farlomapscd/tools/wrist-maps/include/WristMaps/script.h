// A wrist maps script: one step a line, blank lines and "#" comments skipped.
//
//   send NAME JSON => EXPECTED             a request as `flwire encode` takes it, and its answer
//   send-compressed NAME JSON => EXPECTED  the same with every argument compressed (bzip2)
//   wait COUNT MESSAGE_TYPE                until COUNT messages of that type came unasked
//                                          (HENDROW_SYNC: syncs the maps-support end read)
//   sync marker|error|silence              how START_INITIAL_SYNC is answered from then on
//
// EXPECTED: "reply TAGS" (the reply's argument tags, comma-separated, "-" for none), "error DOMAIN
// CODE" (a reply carrying that ERROR), "failed" (no reply: refused or timed out) or "none" (no
// reply is asked for).
#pragma once

#include <foundation/result.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wristmaps {

struct Step {
    enum class Kind { Send, Wait, Sync };
    Kind kind = Kind::Send;
    int line = 0;
    std::string name; // Send: its label; Wait: the message type's name; Sync: the mode
    std::string json; // Send
    bool compressed = false;
    std::string expected; // Send
    size_t count = 0;     // Wait
};

// The steps, or an error naming the first line that is none.
platform::Result<std::vector<Step>> parseScript(std::string_view text);

} // namespace wristmaps
