#include <sound/system_sound.h>

#include <dispatch/queue.h>
#include <foundation/files.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::sound {
namespace {

struct Sound {
    std::string path;
    Completion completion;
};

struct Registry {
    std::mutex mutex;
    std::map<SystemSoundID, Sound> sounds;
    SystemSoundID next = 1;
    std::vector<Recorder::Play> plays;
};

Registry &registry() {
    static Registry r;
    return r;
}

} // namespace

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
    r.sounds[id] = Sound{*path, {}};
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

std::vector<Recorder::Play> Recorder::plays() {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    return r.plays;
}

size_t Recorder::playCount(const std::string &fileName) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<size_t>(std::count_if(r.plays.begin(), r.plays.end(), [&](const Play &p) {
        auto slash = p.path.rfind('/');
        return p.path.substr(slash == std::string::npos ? 0 : slash + 1) == fileName;
    }));
}

size_t Recorder::liveSounds() {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    return r.sounds.size();
}

void Recorder::reset() {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    r.plays.clear();
}

} // namespace platform::sound
