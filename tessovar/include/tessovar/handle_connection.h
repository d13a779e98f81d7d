// Serving one host connection: receive its one command and answer it (a device list, a property
// value, or a listening connection that reports nearness until the host closes it).
//
// Invariants: every failed command gets exactly one error code; every connection is closed exactly
// once, here or, for a listening one, by its TVXService when the host's side becomes readable.
#pragma once

#include <Brevock/connection.h>

#include <foundation/clock.h>
#include <foundation/value.h>

namespace tessovar {

// How long the wrist device's settings may take to answer.
inline const platform::Duration kSettingsTimeout = platform::seconds(1);

void handle_connection(Brevock::BrevockConnectionRef connection, platform::Value checkInInfo);

} // namespace tessovar
