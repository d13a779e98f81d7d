/*
 * Sounds live in one mutex-guarded registry: creating one checks the file and stores its path
 * under a fresh id, and the other calls look that id up. A play appends to the record under the
 * lock, then queues the completion on the main queue instead of calling it directly. The
 * completion therefore runs without the registry lock held and may itself play, replace or dispose
 * sounds.
 */
#include <sound/system_sound.h>

#include "registry.h"

#include <dispatch/queue.h>
#include <foundation/files.h>

namespace platform::sound {

namespace detail {

Registry &registry() {
    static Registry r;
    return r;
}

} // namespace detail

using detail::registry;

SystemSoundID createSystemSound(const platform::URL &fileURL) {
    auto path = fileURL.filePath();
    if (!path)
        return 0;
    auto attributes = platform::files::attributes(*path);
    if (!attributes || attributes->type != platform::files::FileType::Regular ||
        !platform::files::readFile(*path))
        return 0;
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    SystemSoundID id = r.next++;
    r.sounds[id] = detail::Sound{*path, {}};
    return id;
}

bool addSystemSoundCompletion(SystemSoundID id, Completion completion) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sounds.find(id);
    if (it == r.sounds.end())
        return false;
    it->second.completion = std::move(completion);
    return true;
}

void removeSystemSoundCompletion(SystemSoundID id) { addSystemSoundCompletion(id, {}); }

void playSystemSound(SystemSoundID id) {
    Completion completion;
    {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.sounds.find(id);
        if (it == r.sounds.end())
            return;
        r.plays.push_back({id, it->second.path});
        // The copy lets a queued completion still run if the sound is disposed or its completion
        // replaced in the meantime.
        completion = it->second.completion;
    }
    if (completion)
        platform::Queue::main()->async([completion, id] { completion(id); });
}

void disposeSystemSound(SystemSoundID id) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    r.sounds.erase(id);
}

} // namespace platform::sound
