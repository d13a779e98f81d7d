// System sounds: a short sound file registered once and played by id. A completion registered for a
// sound runs on the main run loop's queue after each play. Nothing reaches a speaker: every play is
// recorded, and tests read the record through sound_testing.
//
// Invariants: ids are never reused within a process; 0 is never a valid id. Playing or disposing an
// unknown id does nothing (and records nothing).
#pragma once

#include <foundation/url.h>

#include <cstdint>
#include <functional>

namespace platform::sound {

using SystemSoundID = uint32_t;
using Completion = std::function<void(SystemSoundID)>;

// The id of the sound in the file (its device path must name a readable regular file); 0 on failure.
SystemSoundID createSystemSound(const platform::URL &fileURL);
// Replaces the sound's completion; false for an unknown id.
bool addSystemSoundCompletion(SystemSoundID id, Completion completion);
void removeSystemSoundCompletion(SystemSoundID id);
void playSystemSound(SystemSoundID id);
void disposeSystemSound(SystemSoundID id);

} // namespace platform::sound
