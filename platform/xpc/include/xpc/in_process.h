// In-process mode: listeners and clients in one process, joined by socket pairs instead of named
// sockets, with a chosen peer identity and faults a test can switch on per service name.
#pragma once

#include <xpc/peer.h>

#include <foundation/value.h>

#include <string>

namespace platform::xpc {

class InProcess {
public:
    enum class Fault {
        None,
        Refuse,             // new clients get Invalid
        DropMidCall,        // the server end closes when a request that wants a reply arrives
        NeverReply,         // requests that want a reply are swallowed, unanswered and unlogged
        NonDictionaryEvent, // a client first receives an event that is not a dictionary
        FailRegistration,   // registering the name fails; a live listener gets registration lost
    };

    // While enabled, every Listener and Connection of this process stays in the process.
    static void enable();
    static void disable(); // also clears identities and faults
    static bool enabled();

    // The identity listeners see for every in-process client (default: this process).
    static void setPeerIdentity(PeerIdentity identity);
    static void setFault(const std::string &name, Fault fault);
    static Fault fault(const std::string &name);
    // The value sent by Fault::NonDictionaryEvent.
    static Value nonDictionaryValue();
};

} // namespace platform::xpc
