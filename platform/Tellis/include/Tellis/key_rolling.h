// Rolling the pairing key of the link to the paired device. Both daemons derive the new key from the
// old one and fresh nonces (no key crosses the link) and keep the old one until both have confirmed;
// while the devices are not linked the roll waits. When it is done,
// TellisKeyRollingCompleteNotification is posted on the default notification centre, on the main
// queue, in the process that asked (once per roll, also when a daemon restarted in the middle).
#pragma once

namespace tellis {

inline constexpr const char *TellisKeyRollingCompleteNotification = "TellisKeyRollingCompleteNotification";

// Starts a roll, or joins the one running.
void TellisSecurityKeyRollingRollKeys();

} // namespace tellis
