// The simulated device's audio session and system volume: the session's category, mode and
// activation, the inputs with their port types and data sources (four-character identifiers, in the
// description's order), the preferred input and data source, the built-in sources allowed at once,
// and the output override (none: the receiver; speaker). The volume controller answers and sets the
// active category's volume.
//
// Description, "audio" section: "inputs": [{"portType": text, "name": text, "dataSources":
// [{"identifier": "bott", "name": text}...]}...]; "volume": 0 to 1 (0.5 when absent).
//
// Calls the simulator can fail (each refusal is recorded as such): "audio.setCategory",
// "audio.setMode", "audio.setActive", "audio.setPreferredDataSource", "audio.setPreferredInput",
// "audio.overrideOutput", "audio.getVolume", "audio.setVolume".
//
// Invariants: one session and one controller per process, thread-safe; every request, granted or
// refused, is kept in order in the history ("<what> <value>" or "<what> <value> refused"). The
// volume lives in "/var/db/hardware/volume.plist" of the device root once set, so the processes of a
// root share it; a volume outside [0, 1] is refused.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hardware {

inline constexpr const char *kAudioPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char *kAudioPortBuiltInReceiver = "Receiver";
inline constexpr const char *kAudioPortBuiltInSpeaker = "Speaker";
inline constexpr const char *kAudioCategoryPlayAndRecord = "PlayAndRecord";
inline constexpr const char *kAudioModeMeasurement = "Measurement";
inline constexpr const char *kVolumePath = "/var/db/hardware/volume.plist";

// A four-character code from its text ("all " → 0x616C6C20); 0 unless exactly four characters.
uint32_t fourCharCode(const std::string &text);

struct AudioDataSource {
    std::string identifier; // four characters
    std::string name;
    uint32_t code() const { return fourCharCode(identifier); }
};

struct AudioPort {
    std::string portType;
    std::string name;
    std::vector<AudioDataSource> dataSources;
};

enum class AudioOutputOverride { None, Speaker };

class AudioSession {
public:
    static AudioSession &shared();

    bool setCategory(const std::string &category);
    bool setMode(const std::string &mode);
    bool setActive(bool active);
    std::string category() const;
    std::string mode() const;
    bool isActive() const;

    // The description's inputs, in order.
    std::vector<AudioPort> availableInputs() const;
    // The port types of the current route's outputs.
    std::vector<std::string> currentRouteOutputs() const;

    bool setPreferredDataSource(const AudioPort &port, const std::string &identifier);
    bool setPreferredInput(const AudioPort &port);
    void allowAllBuiltInDataSources();
    bool overrideOutput(AudioOutputOverride output);
    // The chosen data source identifier of the preferred input (none when never set).
    std::optional<std::string> preferredDataSource() const;
    std::optional<std::string> preferredInput() const; // its port name
    bool allBuiltInDataSourcesAllowed() const;
    AudioOutputOverride outputOverride() const;

    std::vector<std::string> history() const;
    void reset();

private:
    bool request(const std::string &call, const std::string &entry);

    mutable std::mutex mutex_;
    std::string category_ = "SoloAmbient";
    std::string mode_ = "Default";
    bool active_ = false;
    std::optional<std::string> preferredSource_;
    std::optional<std::string> preferredInput_;
    bool allowAll_ = false;
    AudioOutputOverride override_ = AudioOutputOverride::None;
    std::vector<std::string> history_;
};

class VolumeController {
public:
    static VolumeController &shared();

    // None when the call is refused.
    std::optional<float> activeCategoryVolume();
    // False when refused or outside [0, 1].
    bool setActiveCategoryVolume(float volume);
    // Every volume set, in order.
    std::vector<float> history() const;
    void reset();

private:
    float storedVolume() const;
    mutable std::mutex mutex_;
    std::vector<float> history_;
};

} // namespace hardware
