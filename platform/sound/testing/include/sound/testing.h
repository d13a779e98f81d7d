// Test seams of system sounds (library sound_testing; programs never link it): the record of every
// play since the last reset, and the sounds not yet disposed.
//
// Invariants: reset() forgets the plays (the sounds themselves stay); including this header registers
// it once with the test environment (testing/seams.h), so every DeviceEnvironment ends with it and no
// fixture lists it.
#pragma once

#include <sound/system_sound.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::sound::testkit {

void reset();

struct Play {
    SystemSoundID id;
    std::string path; // the sound file's device path
};
std::vector<Play> plays();
// Plays of sounds whose file has this name.
size_t playCount(const std::string &fileName);
// Sounds created and not yet disposed.
size_t liveSounds();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace platform::sound::testkit
