// A wrist maps script: one step a line, blank lines and "#" comments skipped.
//
//   send NAME JSON => EXPECTED             a request as `flwire encode` takes it, and its answer
//   send-compressed NAME JSON => EXPECTED  the same with every argument compressed (bzip2)
//   wait COUNT MESSAGE_TYPE                until COUNT messages of that type came unasked
//                                          (HENDROW_SYNC: syncs the maps-support end read)
//   sync marker|error|silence              how START_INITIAL_SYNC is answered from then on
//   pins JSON                              the wrist's pins back to the phone's maps-support sync,
//                                          a list of {"identifier", "droppedPin", "type" (default 1)}
//   history JSON                           one history item (a dictionary) back the same way
//
// A pins or history step is as expected once the phone's end has it (its delivery receipt).
//
// EXPECTED: "reply TAGS" (the reply's argument tags, comma-separated, "-" for none), "error DOMAIN
// CODE" (a reply carrying that ERROR), "failed" (no reply: refused or timed out) or "none" (no
// reply is asked for).
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wristmaps {

struct Step {
    enum class Kind { Send, Wait, Sync, WriteBack };
    Kind kind = Kind::Send;
    int line = 0;
    // Send: its label; Wait: the message type's name; Sync: the mode; WriteBack: "pins" or "history"
    std::string name;
    std::string json;       // Send
    platform::Value change; // WriteBack: what goes to the phone
    bool compressed = false;
    std::string expected; // Send
    size_t count = 0;     // Wait
};

// The steps, or an error naming the first line that is none.
platform::Result<std::vector<Step>> parseScript(std::string_view text);

} // namespace wristmaps
