// The process's system sounds and the record of every play, which the test seams of sound_testing
// (testing/) read and clear.
//
// Invariants: every field is read and written under the mutex.
#pragma once

#include <sound/system_sound.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sound::detail {

struct Sound {
    std::string path; // the sound file's device path
    Completion completion;
};

struct Play {
    SystemSoundID id;
    std::string path;
};

struct Registry {
    std::mutex mutex;
    std::map<SystemSoundID, Sound> sounds;
    SystemSoundID next = 1;
    std::vector<Play> plays;
};
Registry &registry();

} // namespace platform::sound::detail
