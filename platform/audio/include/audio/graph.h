// The audio-unit graph: nodes of four kinds (the output unit with microphone input, a file player,
// a band-pass filter, a multichannel mixer), their properties and parameters, connections, the
// output unit's input callback and render notifications (called before and after a unit renders,
// with kRenderPreRender or kRenderPostRender). A started graph renders on a thread of its own, in
// cycles of n frames (1,024 unless the device's "Audio" section or a seam says otherwise, at most
// the output unit's maximum frames per cycle) paced on the platform clock; the mixer plays on the
// routed output (the receiver, or the speaker with the session's override), which the microphones
// hear through the acoustic path. The microphone side delivers one buffer for the session's
// preferred data source, or one per microphone when that source is "all ".
//
// Calls that can be refused (audio/testing.h), each answering kErrRefused: "graph.new",
// "graph.open", "graph.addNode:<kind>", "graph.nodeUnit:<kind>", "graph.connect",
// "graph.initialize", "graph.start", "unit.enableIO", "unit.streamFormat:<kind>",
// "unit.scheduledFiles", "unit.parameter:<kind>", "unit.inputCallback", "unit.renderNotify:<kind>",
// "unit.reset:<kind>", "unit.scheduledRegion", "unit.prime", "unit.startTimeStamp", with <kind>
// one of "output", "player", "bandpass", "mixer".
//
// Invariants: configure before start, from one thread (what a started graph uses is taken at its
// start); callbacks run on the render thread only and
// never after stop() returned; stop() from a callback is refused (kErrCannotDoInCurrentContext).
#pragma once

#include "format.h"
#include "wave.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace audio {

inline constexpr uint32_t kRenderPreRender = 4;
inline constexpr uint32_t kRenderPostRender = 8;
inline constexpr uint32_t kDefaultCycleFrames = 1024;
inline constexpr uint32_t kDefaultMaximumFramesPerCycle = 4096;

// Mono buffers of one cycle; a buffer's frames never exceed the cycle's.
struct AudioBuffer {
    float *data = nullptr;
    uint32_t frames = 0;
};
using BufferList = std::vector<AudioBuffer>;

using RenderNotify =
    std::function<int(uint32_t flags, uint32_t bus, uint32_t frames, const BufferList &buffers)>;
using InputCallback = std::function<int(uint32_t bus, uint32_t frames)>;

enum class Parameter { BandPassCentreFrequency, BandPassBandwidth, MixerEnable, MixerVolume };

struct ScheduledRegion {
    double sampleTime = 0; // when in the player's time line (valid sample time)
    std::shared_ptr<AudioFile> file;
    uint32_t loopCount = 0;
    int64_t startFrame = 0;
    uint32_t framesToPlay = 0;
};

using Node = int32_t;

class Graph;

class Unit {
public:
    NodeKind kind() const { return kind_; }

    int setEnableIO(Scope scope, uint32_t element, bool on);
    int setStreamFormat(Scope scope, uint32_t element, const StreamFormat &format);
    std::optional<StreamFormat> streamFormat(Scope scope, uint32_t element) const;
    int setMaximumFramesPerCycle(uint32_t frames);
    uint32_t maximumFramesPerCycle() const { return maximumFrames_; }
    int setScheduledFiles(std::vector<std::shared_ptr<AudioFile>> files);
    int setScheduledRegion(const ScheduledRegion &region);
    int setPrime(uint32_t frames);
    int setStartSampleTime(double sampleTime);
    int setParameter(Parameter parameter, Scope scope, uint32_t element, float value);
    std::optional<float> parameter(Parameter parameter, Scope scope, uint32_t element) const;
    int setInputCallback(InputCallback callback);
    int addRenderNotify(RenderNotify notify);
    int reset(Scope scope, uint32_t element);
    // The output unit's microphone side (element 1), from an input callback: copies the cycle's
    // buffers into `into` (as many as both have, each at most its frames).
    int render(uint32_t element, uint32_t frames, BufferList &into);

private:
    friend class Graph;
    friend struct Renderer;
    Unit(Graph *graph, NodeKind kind) : graph_(graph), kind_(kind) {}
    bool refused(const char *call) const;

    Graph *graph_;
    NodeKind kind_;
    bool inputEnabled_ = false;
    std::map<std::pair<int, uint32_t>, StreamFormat> formats_;
    uint32_t maximumFrames_ = kDefaultMaximumFramesPerCycle;
    std::vector<std::shared_ptr<AudioFile>> files_;
    std::optional<ScheduledRegion> region_;
    std::optional<double> startSampleTime_;
    std::map<std::tuple<Parameter, int, uint32_t>, float> parameters_;
    InputCallback inputCallback_;
    std::vector<RenderNotify> notifies_;
};

class Graph {
public:
    static int make(std::unique_ptr<Graph> *graph);
    ~Graph();
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    int open();
    int addNode(const ComponentDescription &description, Node *node);
    int nodeUnit(Node node, Unit **unit);
    int connect(Node source, uint32_t sourceOutput, Node destination, uint32_t destinationInput);
    int initialize();
    int start();
    int stop();
    bool isRunning() const;
    // Cycles rendered since the last start.
    uint64_t cycles() const;

    struct Connection {
        Node source;
        uint32_t output;
    };

private:
    friend class Unit;
    friend struct Renderer;
    Graph() = default;

    mutable std::mutex mutex_;
    bool open_ = false;
    bool initialized_ = false;
    std::vector<std::unique_ptr<Unit>> units_;
    std::map<std::pair<Node, uint32_t>, Connection> connections_; // destination input → source
    std::shared_ptr<struct Renderer> renderer_;
};

} // namespace audio
