// The data volume's key controls as the daemon uses them, each failure logged.
#pragma once

#include <cstdint>

namespace trevad {

// The rewrapped flag; a failing query counts as not set.
bool volumeRewrapped();
// Sets it: 0, or the errno (EEXIST counts as set).
int setVolumeRewrapped();
void logRewrapFlag(bool rewrapped);
// The automatic key roll set or cleared, with the Part's log lines.
void setAutomaticKeyRoll(bool on);

} // namespace trevad
