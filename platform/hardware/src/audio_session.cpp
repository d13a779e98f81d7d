/*
 * Keeps the audio session's state in memory and the system volume in a property list file, while
 * the simulator decides which changes are refused. A session setter that can be refused first goes
 * through a shared helper, which asks the simulator and logs the outcome, and then stores its
 * value under the session's mutex. Inputs, route outputs and the fallback volume are not cached
 * here but read from the device description when asked for. A volume change is written to the file
 * first and enters the controller's history after that.
 */
#include <hardware/audio_session.h>
#include <hardware/peripherals.h>
#include <hardware/simulator.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <cmath>

namespace hardware {

using platform::Value;

// Packs the bytes with the first character in the highest one: "bott" gives 0x62, 0x626F,
// 0x626F74, then 0x626F7474.
uint32_t fourCharCode(const std::string &text) {
    if (text.size() != 4)
        return 0;
    uint32_t code = 0;
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would be
    // sign-extended and overwrite the characters already packed.
    for (unsigned char c : text)
        code = (code << 8) | c;
    return code;
}

AudioSession &AudioSession::shared() {
    static AudioSession session;
    return session;
}

// Must be called without mutex_ held, because it takes that non-recursive mutex itself. The lock
// is released on return, so a setter locks again to store its value, and a refused request leaves
// the state as it was but still adds an entry such as "mode Measurement refused".
bool AudioSession::request(const std::string &call, const std::string &entry) {
    bool refused = Simulator::shared().shouldFail(call);
    std::lock_guard lock(mutex_);
    history_.push_back(refused ? entry + " refused" : entry);
    return !refused;
}

bool AudioSession::setCategory(const std::string &category) {
    if (!request("audio.setCategory", "category " + category))
        return false;
    std::lock_guard lock(mutex_);
    category_ = category;
    return true;
}

bool AudioSession::setMode(const std::string &mode) {
    if (!request("audio.setMode", "mode " + mode))
        return false;
    std::lock_guard lock(mutex_);
    mode_ = mode;
    return true;
}

bool AudioSession::setActive(bool active) {
    if (!request("audio.setActive", std::string("active ") + (active ? "yes" : "no")))
        return false;
    std::lock_guard lock(mutex_);
    active_ = active;
    return true;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

std::string AudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::vector<AudioPort> AudioSession::availableInputs() const {
    std::vector<AudioPort> ports;
    // The value is copied out of the temporary section, so the array that items points to lives
    // until the return.
    const Value inputs = section("audio")["inputs"];
    const Value::Array *items = inputs.asArray();
    if (!items)
        return ports;
    for (const Value &item : *items) {
        // A missing or non-text field becomes an empty string, so an incomplete entry still takes
        // its place in the order.
        AudioPort port{item["portType"].textOr(""), item["name"].textOr(""), {}};
        if (const Value::Array *sources = item["dataSources"].asArray())
            for (const Value &source : *sources)
                port.dataSources.push_back({source["identifier"].textOr(""), source["name"].textOr("")});
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<std::string> AudioSession::currentRouteOutputs() const { return audioRouteOutputs(); }

// The port serves just the history entry, for example "dataSource Mic bott" for a port named
// "Mic"; what is stored is the identifier alone.
bool AudioSession::setPreferredDataSource(const AudioPort &port, const std::string &identifier) {
    if (!request("audio.setPreferredDataSource", "dataSource " + port.name + " " + identifier))
        return false;
    std::lock_guard lock(mutex_);
    preferredSource_ = identifier;
    return true;
}

bool AudioSession::setPreferredInput(const AudioPort &port) {
    if (!request("audio.setPreferredInput", "input " + port.name))
        return false;
    std::lock_guard lock(mutex_);
    preferredInput_ = port.name;
    return true;
}

// The simulator is not asked here, so this cannot be refused, and a single lock covers both the
// history entry and the flag.
void AudioSession::allowAllBuiltInDataSources() {
    std::lock_guard lock(mutex_);
    history_.push_back("allowAllBuiltInDataSources");
    allowAll_ = true;
}

bool AudioSession::overrideOutput(AudioOutputOverride output) {
    if (!request("audio.overrideOutput",
                 std::string("override ") + (output == AudioOutputOverride::Speaker ? "speaker" : "none")))
        return false;
    std::lock_guard lock(mutex_);
    override_ = output;
    return true;
}

std::optional<std::string> AudioSession::preferredDataSource() const {
    std::lock_guard lock(mutex_);
    return preferredSource_;
}

std::optional<std::string> AudioSession::preferredInput() const {
    std::lock_guard lock(mutex_);
    return preferredInput_;
}

bool AudioSession::allBuiltInDataSourcesAllowed() const {
    std::lock_guard lock(mutex_);
    return allowAll_;
}

AudioOutputOverride AudioSession::outputOverride() const {
    std::lock_guard lock(mutex_);
    return override_;
}

std::vector<std::string> AudioSession::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

// These values repeat the member initialisers in the header and have to change together with them.
// Faults set in the simulator are not touched.
void AudioSession::reset() {
    std::lock_guard lock(mutex_);
    category_ = "SoloAmbient";
    mode_ = "Default";
    active_ = false;
    preferredSource_.reset();
    preferredInput_.reset();
    allowAll_ = false;
    override_ = AudioOutputOverride::None;
    history_.clear();
}

VolumeController &VolumeController::shared() {
    static VolumeController controller;
    return controller;
}

// Called with mutex_ held. A file that is missing, unreadable, unparsable or without a numeric
// "volume" falls through to the description's value, and then to 0.5.
float VolumeController::storedVolume() const {
    if (platform::files::exists(kVolumePath)) {
        auto bytes = platform::files::readFile(kVolumePath);
        if (bytes.ok())
            if (auto stored = platform::plist::readValue(bytes.value()); stored.ok())
                if (auto volume = stored.value()["volume"].asDouble())
                    return static_cast<float>(*volume);
    }
    return static_cast<float>(section("audio")["volume"].asDouble().value_or(0.5));
}

std::optional<float> VolumeController::activeCategoryVolume() {
    if (Simulator::shared().shouldFail("audio.getVolume"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return storedVolume();
}

bool VolumeController::setActiveCategoryVolume(float volume) {
    // The finite check is needed for NaN, which passes both comparisons. Values turned away here
    // never reach the simulator's call log.
    if (!std::isfinite(volume) || volume < 0 || volume > 1)
        return false;
    if (Simulator::shared().shouldFail("audio.setVolume"))
        return false;
    std::lock_guard lock(mutex_);
    auto bytes = platform::plist::write(Value::dictionary({{"volume", static_cast<double>(volume)}}),
                                        platform::plist::Format::XML);
    if (!bytes.ok() || !platform::files::createFolder("/var/db/hardware").ok() ||
        !platform::files::writeAtomically(kVolumePath, bytes.value()).ok())
        return false;
    // Reached once the file is written, so a failed write leaves no entry in the history.
    history_.push_back(volume);
    return true;
}

std::vector<float> VolumeController::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

// Forgets the history but leaves the volume file in place, so the last volume set is still
// answered afterwards.
void VolumeController::reset() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

} // namespace hardware
