/*
 * Builds and checks the configuration of an audio graph and hands it to a Renderer, which does the
 * rendering. A client makes and opens a graph, adds nodes, fetches their units to set them up,
 * connects and initializes, then starts; steps taken too early are answered with a status code.
 * Units hold their settings until Graph::start() makes a renderer from them. The graph's mutex_
 * guards the node list, the connections and the renderer pointer, while the unit setters take no
 * lock and so belong before the start.
 */
#include <audio/graph.h>

#include "hooks.h"
#include "renderer.h"

#include <string>

namespace audio {

StreamFormat floatMonoFormat() {
    return {kSampleRate,
            kFormatLinearPCM,
            kFormatFlagIsFloat | kFormatFlagIsPacked | kFormatFlagIsNonInterleaved,
            4,
            1,
            4,
            1,
            32};
}

const char *nodeKindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::Output:
        return "output";
    case NodeKind::FilePlayer:
        return "player";
    case NodeKind::BandPass:
        return "bandpass";
    case NodeKind::Mixer:
        return "mixer";
    }
    return "unknown";
}

namespace {

// The manufacturer has to match first, then the type and subtype as a pair; a known subtype under
// the wrong type gives no kind.
std::optional<NodeKind> kindOf(const ComponentDescription &d) {
    if (d.manufacturer != kUnitManufacturerPlatform)
        return std::nullopt;
    if (d.type == kUnitTypeOutput && d.subType == kUnitSubTypeRemoteIO)
        return NodeKind::Output;
    if (d.type == kUnitTypeGenerator && d.subType == kUnitSubTypeFilePlayer)
        return NodeKind::FilePlayer;
    if (d.type == kUnitTypeEffect && d.subType == kUnitSubTypeBandPass)
        return NodeKind::BandPass;
    if (d.type == kUnitTypeMixer && d.subType == kUnitSubTypeMultiChannelMixer)
        return NodeKind::Mixer;
    return std::nullopt;
}

bool refusedCall(const std::string &call) { return hooks::shouldFail(call); }

} // namespace

// Adds the node kind to the call's name, for example "unit.parameter:mixer", so a test can fail
// the call for one kind of unit and leave the others working.
bool Unit::refused(const char *call) const {
    return refusedCall(std::string(call) + ":" + nodeKindName(kind_));
}

int Unit::setEnableIO(Scope scope, uint32_t element, bool on) {
    if (refusedCall("unit.enableIO"))
        return kErrRefused;
    if (kind_ != NodeKind::Output)
        return kErrInvalidProperty;
    // Two pairs are accepted: the input scope of element 1, the microphone side, and the output
    // scope of element 0, the playing side.
    if (!(scope == Scope::Input && element == 1) && !(scope == Scope::Output && element == 0))
        return kErrInvalidElement;
    // Just the microphone side is remembered; switching element 0 on or off answers success and
    // changes nothing.
    if (element == 1)
        inputEnabled_ = on;
    return kNoErr;
}

int Unit::setStreamFormat(Scope scope, uint32_t element, const StreamFormat &format) {
    if (refused("unit.streamFormat"))
        return kErrRefused;
    if (scope == Scope::Global)
        return kErrInvalidScope;
    // Rendering knows one format, so this setter confirms that format and never converts.
    if (!(format == floatMonoFormat()))
        return kErrFormatNotSupported;
    formats_[{static_cast<int>(scope), element}] = format;
    return kNoErr;
}

std::optional<StreamFormat> Unit::streamFormat(Scope scope, uint32_t element) const {
    auto found = formats_.find({static_cast<int>(scope), element});
    if (found == formats_.end())
        return std::nullopt;
    return found->second;
}

int Unit::setMaximumFramesPerCycle(uint32_t frames) {
    if (frames == 0 || frames > (1u << 16))
        return kErrParam;
    maximumFrames_ = frames;
    return kNoErr;
}

int Unit::setScheduledFiles(std::vector<std::shared_ptr<AudioFile>> files) {
    if (refusedCall("unit.scheduledFiles"))
        return kErrRefused;
    if (kind_ != NodeKind::FilePlayer)
        return kErrInvalidProperty;
    files_ = std::move(files);
    return kNoErr;
}

int Unit::setScheduledRegion(const ScheduledRegion &region) {
    if (refusedCall("unit.scheduledRegion"))
        return kErrRefused;
    if (kind_ != NodeKind::FilePlayer)
        return kErrInvalidProperty;
    // A region may play only a file already given to setScheduledFiles(), compared by pointer: the
    // same path opened twice makes two different files here. The files must therefore be set
    // before the region.
    bool scheduled = false;
    for (const auto &file : files_)
        scheduled = scheduled || file == region.file;
    if (!region.file || !scheduled || region.startFrame < 0)
        return kErrInvalidFile;
    region_ = region;
    return kNoErr;
}

int Unit::setPrime(uint32_t) {
    if (refusedCall("unit.prime"))
        return kErrRefused;
    if (kind_ != NodeKind::FilePlayer)
        return kErrInvalidProperty;
    // The frame count is not used; priming succeeds once a region has been set and reports an
    // uninitialized unit before that.
    return region_ ? kNoErr : kErrUninitialized;
}

int Unit::setStartSampleTime(double sampleTime) {
    if (refusedCall("unit.startTimeStamp"))
        return kErrRefused;
    if (kind_ != NodeKind::FilePlayer)
        return kErrInvalidProperty;
    startSampleTime_ = sampleTime;
    return kNoErr;
}

int Unit::setParameter(Parameter parameter, Scope scope, uint32_t element, float value) {
    if (refused("unit.parameter"))
        return kErrRefused;
    // The two band-pass parameters fit a band-pass unit and the remaining ones a mixer; any other
    // pairing is an invalid property.
    const bool fits =
        (parameter == Parameter::BandPassCentreFrequency || parameter == Parameter::BandPassBandwidth)
            ? kind_ == NodeKind::BandPass
            : kind_ == NodeKind::Mixer;
    if (!fits)
        return kErrInvalidProperty;
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. The upper end is half the sample rate, 22,050 Hz.
    if (parameter == Parameter::BandPassCentreFrequency && !(value >= 20 && value <= kSampleRate / 2))
        return kErrParam;
    if (parameter == Parameter::BandPassBandwidth && !(value >= 100 && value <= 12000))
        return kErrParam;
    parameters_[{parameter, static_cast<int>(scope), element}] = value;
    return kNoErr;
}

std::optional<float> Unit::parameter(Parameter parameter, Scope scope, uint32_t element) const {
    auto found = parameters_.find({parameter, static_cast<int>(scope), element});
    if (found == parameters_.end())
        return std::nullopt;
    return found->second;
}

int Unit::setInputCallback(InputCallback callback) {
    if (refusedCall("unit.inputCallback"))
        return kErrRefused;
    if (kind_ != NodeKind::Output)
        return kErrInvalidProperty;
    inputCallback_ = std::move(callback);
    return kNoErr;
}

int Unit::addRenderNotify(RenderNotify notify) {
    if (refused("unit.renderNotify"))
        return kErrRefused;
    // An empty std::function would throw when called, so it is turned away here and not on the
    // render thread.
    if (!notify)
        return kErrParam;
    notifies_.push_back(std::move(notify));
    return kNoErr;
}

int Unit::reset(Scope, uint32_t) {
    if (refused("unit.reset"))
        return kErrRefused;
    // A player forgets its region and start time but keeps its files, so a new region can be
    // scheduled without setting them again. Other kinds have nothing cleared here.
    if (kind_ == NodeKind::FilePlayer) {
        region_.reset();
        startSampleTime_.reset();
    }
    return kNoErr;
}

int Unit::render(uint32_t element, uint32_t frames, BufferList &into) {
    if (kind_ != NodeKind::Output || element != 1)
        return kErrInvalidElement;
    // The shared pointer is copied under the lock and used after it is released, so the renderer
    // stays alive during the copy without the graph being locked.
    std::shared_ptr<Renderer> renderer;
    {
        std::lock_guard lock(graph_->mutex_);
        renderer = graph_->renderer_;
    }
    // The cycle's microphone buffers belong to the render thread, so a call from another thread is
    // refused, as is one before the first start.
    if (!renderer || !renderer->onRenderThread())
        return kErrCannotDoInCurrentContext;
    return renderer->copyMicrophones(frames, into);
}

int Graph::make(std::unique_ptr<Graph> *graph) {
    if (refusedCall("graph.new"))
        return kErrRefused;
    graph->reset(new Graph());
    return kNoErr;
}

// Stops rendering before the members go, because the render thread may still be using the units.
Graph::~Graph() { stop(); }

int Graph::open() {
    if (refusedCall("graph.open"))
        return kErrRefused;
    std::lock_guard lock(mutex_);
    open_ = true;
    return kNoErr;
}

int Graph::addNode(const ComponentDescription &description, Node *node) {
    // The kind is worked out before the refusal check because it is part of the call's name; an
    // unrecognised description is checked as "graph.addNode:unknown".
    auto kind = kindOf(description);
    if (refusedCall(std::string("graph.addNode:") + (kind ? nodeKindName(*kind) : "unknown")))
        return kErrRefused;
    if (!kind)
        return kErrInvalidProperty;
    std::lock_guard lock(mutex_);
    if (initialized_)
        return kErrCannotDoInCurrentContext;
    // The node number is the index in units_, which stays valid because nodes are never removed.
    // Each unit is allocated separately, so pointers given out by nodeUnit() survive the vector
    // growing. The constructor is private to Unit and its friends, which rules out
    // std::make_unique.
    units_.push_back(std::unique_ptr<Unit>(new Unit(this, *kind)));
    *node = static_cast<Node>(units_.size() - 1);
    return kNoErr;
}

int Graph::nodeUnit(Node node, Unit **unit) {
    std::lock_guard lock(mutex_);
    // The range check has to precede the refusal check here, since the name of that call is built
    // from the node's kind.
    if (node < 0 || static_cast<size_t>(node) >= units_.size())
        return kErrParam;
    if (refusedCall(std::string("graph.nodeUnit:") + nodeKindName(units_[node]->kind())))
        return kErrRefused;
    if (!open_)
        return kErrUninitialized;
    *unit = units_[node].get();
    return kNoErr;
}

int Graph::connect(Node source, uint32_t sourceOutput, Node destination, uint32_t destinationInput) {
    if (refusedCall("graph.connect"))
        return kErrRefused;
    std::lock_guard lock(mutex_);
    const auto count = static_cast<Node>(units_.size());
    if (source < 0 || source >= count || destination < 0 || destination >= count || source == destination)
        return kErrParam;
    // The destination input is the key, so an input has one source and connecting it again
    // replaces the earlier one. One output may feed several inputs.
    connections_[{destination, destinationInput}] = {source, sourceOutput};
    return kNoErr;
}

int Graph::initialize() {
    if (refusedCall("graph.initialize"))
        return kErrRefused;
    std::lock_guard lock(mutex_);
    if (!open_)
        return kErrUninitialized;
    initialized_ = true;
    return kNoErr;
}

int Graph::start() {
    if (refusedCall("graph.start"))
        return kErrRefused;
    std::lock_guard lock(mutex_);
    if (!initialized_)
        return kErrUninitialized;
    // Starting a running graph succeeds and leaves its renderer alone. After a stop, a new
    // renderer is made below, which takes the current settings and counts its cycles afresh.
    if (renderer_ && renderer_->running())
        return kNoErr;
    auto renderer = Renderer::make(*this);
    if (!renderer)
        return kErrNoConnection;
    // Stored before the launch and under the lock, so a callback that calls Unit::render() in the
    // very first cycle finds this renderer.
    renderer_ = std::move(renderer);
    renderer_->launch();
    return kNoErr;
}

int Graph::stop() {
    std::shared_ptr<Renderer> renderer;
    {
        std::lock_guard lock(mutex_);
        renderer = renderer_;
    }
    if (!renderer)
        return kNoErr;
    // A callback that stopped its own graph would have the render thread wait for itself.
    if (renderer->onRenderThread())
        return kErrCannotDoInCurrentContext;
    // Runs without mutex_, because a callback still in progress may need that lock in
    // Unit::render() or cycles(); holding it while waiting for the thread would deadlock. The
    // renderer stays in renderer_, so cycles() keeps answering after the stop.
    renderer->halt();
    return kNoErr;
}

bool Graph::isRunning() const {
    std::lock_guard lock(mutex_);
    return renderer_ && renderer_->running();
}

uint64_t Graph::cycles() const {
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->cycles() : 0;
}

} // namespace audio
