/*
 * Copies a graph's units and connections into its own nodes, then renders them on a dedicated
 * thread, one fixed-length cycle per deadline. make builds the nodes, marks those fed by the
 * microphones and allocates the buffers; launch starts the thread and halt stops it. Each cycle
 * pulls samples backwards from the output unit, hands the result to the acoustic recorder, fills
 * the microphone buffers from it and then renders what depends on them. Node buffers keep their
 * contents between cycles, which lets the playing side read a microphone-fed unit without waiting
 * for the current recording.
 */
#include "renderer.h"

#include "hooks.h"

#include <hardware/audio_session.h>
#include <hardware/peripherals.h>

#include <algorithm>
#include <atomic>

namespace audio {
namespace {

constexpr uint32_t kMaximumMicrophones = 16;
std::atomic<uint64_t> gStarts{0};

// One such port among the outputs is enough; routedOutput then names no output at all.
bool routeHeardNowhere(const std::vector<std::string> &outputs) {
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const std::string &port) { return port == "Headphones" || port == "LineOut"; });
}

// The data sources the microphone side delivers: the preferred one, or every microphone for "all ".
std::vector<std::string> deliveredSources() {
    auto &session = hardware::AudioSession::shared();
    std::vector<std::string> sources;
    for (const auto &port : session.availableInputs()) {
        if (port.portType != hardware::kAudioPortBuiltInMic)
            continue;
        for (const auto &source : port.dataSources)
            if (source.identifier != "all ")
                sources.push_back(source.identifier);
        // The first built-in microphone port settles the list; later ports are not looked at.
        break;
    }
    // A single unnamed source stands in when there is none, so the result is never empty and at
    // least one microphone buffer exists.
    if (sources.empty())
        return {std::string()};
    auto preferred = session.preferredDataSource();
    if (preferred && *preferred == "all ")
        return sources;
    // A preferred source that the port does not offer falls through to the first one listed.
    if (preferred && std::find(sources.begin(), sources.end(), *preferred) != sources.end())
        return {*preferred};
    return {sources.front()};
}

} // namespace

std::shared_ptr<Renderer> Renderer::make(Graph &graph) {
    auto renderer = std::make_shared<Renderer>();
    const auto model = AcousticModel::current();
    bool haveOutput = false;
    for (size_t i = 0; i < graph.units_.size(); ++i) {
        const Unit &unit = *graph.units_[i];
        NodeState node;
        node.kind = unit.kind_;
        node.notifies = unit.notifies_;
        // The first output unit drives the renderer; a later one still becomes a node, which keeps
        // node indices equal to unit indices, as the connections require.
        if (unit.kind_ == NodeKind::Output && !haveOutput) {
            haveOutput = true;
            renderer->output_ = i;
            renderer->inputCallback_ = unit.inputCallback_;
            renderer->inputEnabled_ = unit.inputEnabled_;
            // The test hook wins over the acoustic model, and the model over the default. The
            // clamp then keeps a cycle from being empty or longer than the unit accepts.
            uint32_t frames = hooks::cycleFrames().value_or(model.cycleFrames.value_or(kDefaultCycleFrames));
            renderer->frames_ = std::clamp<uint32_t>(frames, 1, unit.maximumFrames_);
        }
        // A player without a start time gets no region and so renders silence.
        if (unit.kind_ == NodeKind::FilePlayer && unit.startSampleTime_)
            node.region = unit.region_;
        if (unit.kind_ == NodeKind::BandPass) {
            const float centre =
                unit.parameter(Parameter::BandPassCentreFrequency, Scope::Global, 0).value_or(2000);
            const float cents = unit.parameter(Parameter::BandPassBandwidth, Scope::Global, 0).value_or(600);
            // The microphone count is not known yet, so filters are made for the maximum. The
            // source list is cut to the same maximum below, so each channel has its own filter.
            node.filters.assign(kMaximumMicrophones, BandPassFilter(centre, cents));
        }
        for (const auto &[key, value] : unit.parameters_) {
            const auto &[parameter, scope, element] = key;
            if (parameter == Parameter::MixerEnable && scope == static_cast<int>(Scope::Input))
                node.enabled[element] = value;
            if (parameter == Parameter::MixerVolume && scope == static_cast<int>(Scope::Input))
                node.volume[element] = value;
        }
        renderer->nodes_.push_back(std::move(node));
    }
    if (!haveOutput)
        return nullptr;
    for (const auto &[destination, source] : graph.connections_)
        renderer->nodes_[destination.first].inputs[destination.second] = source;
    // What the microphones feed: a unit with a microphone input, or whose inputs all are so fed.
    for (bool changed = true; changed;) {
        // Repeated until a pass changes nothing, because a node may come before its source in the
        // list. If node 1 is fed by node 2, and node 2 by the microphones, the first pass marks
        // node 2 and the second marks node 1. Flags are only ever raised, so the loop ends.
        changed = false;
        for (auto &node : renderer->nodes_) {
            if (node.fedByMicrophones || node.inputs.empty())
                continue;
            bool direct = false, all = true;
            for (const auto &[input, source] : node.inputs) {
                // Output 1 of the output unit is the microphone side.
                const bool microphone =
                    source.source == static_cast<Node>(renderer->output_) && source.output == 1;
                direct = direct || microphone;
                all = all && (microphone || renderer->nodes_[source.source].fedByMicrophones);
            }
            if (direct || all)
                node.fedByMicrophones = changed = true;
        }
    }
    renderer->microphones_ = deliveredSources();
    if (renderer->microphones_.size() > kMaximumMicrophones)
        renderer->microphones_.resize(kMaximumMicrophones);
    const uint32_t n = renderer->frames_;
    renderer->heard_.assign(renderer->microphones_.size(), std::vector<float>(n, 0.0f));
    // The list holds raw pointers into heard_, so those vectors must not be resized from here on.
    for (auto &channel : renderer->heard_)
        renderer->heardList_.push_back({channel.data(), n});
    renderer->silent_.assign(n, 0.0f);
    renderer->silence_.push_back({renderer->silent_.data(), n});
    // A band-pass keeps the microphones apart, one channel each; the other kinds render a single
    // channel.
    for (auto &node : renderer->nodes_)
        renderer->setChannels(node, node.kind == NodeKind::BandPass ? renderer->microphones_.size() : 1);
    // Volume and stall point are read once here, so later changes do not reach a renderer already
    // made.
    renderer->volume_ = hardware::VolumeController::shared().activeCategoryVolume().value_or(1.0f);
    renderer->stallAfter_ = hooks::stallAfterCycles();
    // The start counter shifts the model's seed, so successive starts use different seeds.
    renderer->recorder_ = std::make_unique<AcousticRecorder>(model, model.seed + gStarts.fetch_add(1));
    return renderer;
}

Renderer::~Renderer() { halt(); }

void Renderer::setChannels(NodeState &node, size_t count) {
    node.channels.assign(count, std::vector<float>(frames_, 0.0f));
    // The old entries would point into the buffers just replaced.
    node.list.clear();
    for (auto &channel : node.channels)
        node.list.push_back({channel.data(), frames_});
}

void Renderer::launch() {
    running_ = true;
    platform::Clock::beginActivity();
    thread_ = std::thread([this] {
        // Stored by the thread itself before run, so a callback made from a cycle already finds
        // onRenderThread true.
        threadID_ = std::this_thread::get_id();
        platform::Clock::adoptActivity(1);
        run();
        platform::Clock::releaseActivity(1);
        platform::Clock::endActivity();
    });
}

// May be called repeatedly. From inside a callback it cannot join its own thread, so it just
// raises the flag and the loop leaves at its next check.
void Renderer::halt() {
    {
        // The flag changes under the mutex the loop waits with, so the wake-up cannot fall between
        // the loop's test and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notifyAll();
    if (thread_.joinable() && !onRenderThread())
        thread_.join();
    running_ = false;
}

void Renderer::run() {
    const platform::MonotonicTime start = platform::Clock::monotonic();
    // Counting from 1 puts the first render one full period after the start. With 512 frames,
    // cycle 3 is due 1536 samples after it.
    for (uint64_t cycle = 1;; ++cycle) {
        // Deadlines from the start, so rounding never accumulates.
        const auto deadline =
            start + platform::Duration(static_cast<int64_t>(double(cycle) * frames_ * 1e9 / kSampleRate));
        std::unique_lock lock(mutex_);
        wake_.waitUntil(lock, deadline, [this] { return stopping_; });
        if (stopping_)
            return;
        // Compares finished cycles: a value of 3 renders three and then blocks until halt, while
        // running() stays true. A value of 0 renders none.
        if (stallAfter_ && cycles_ >= *stallAfter_) {
            wake_.wait(lock, [this] { return stopping_; });
            return;
        }
        // Released before rendering, so a callback may call halt without deadlocking on the mutex.
        lock.unlock();
        renderCycle();
        ++cycles_;
    }
}

// Asked anew each cycle, so a route or override change takes effect while the graph runs.
std::string Renderer::routedOutput() const {
    if (routeHeardNowhere(hardware::audioRouteOutputs()))
        return {};
    return hardware::AudioSession::shared().outputOverride() == hardware::AudioOutputOverride::Speaker
               ? "speaker"
               : "receiver";
}

void Renderer::renderCycle() {
    for (auto &node : nodes_)
        node.rendered = false;
    NodeState &output = nodes_[output_];
    auto source = output.inputs.find(0);
    const BufferList &played = source == output.inputs.end() ? silence_ : pull(source->second, true);
    std::vector<float> &sound = output.channels[0];
    for (uint32_t i = 0; i < frames_; ++i)
        sound[i] = played.empty() ? 0.0f : played[0].data[i] * volume_;
    // Playing comes before recording, so the recorder has this cycle's sound when the microphones
    // are filled.
    recorder_->play(routedOutput(), sound.data(), frames_);
    for (size_t m = 0; m < microphones_.size(); ++m)
        recorder_->record(microphones_[m], heard_[m].data(), frames_);
    // Called once the buffers are filled, so copyMicrophones gives the callback the current cycle.
    if (inputEnabled_ && inputCallback_)
        inputCallback_(1, frames_);
    // The rendered flag skips units that an earlier unit in this loop has already pulled, so none
    // is rendered twice in a cycle.
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].fedByMicrophones && !nodes_[i].rendered)
            pull({static_cast<Node>(i), 0}, false);
}

const BufferList &Renderer::pull(const Graph::Connection &source, bool playing) {
    // The output unit is never rendered as a source: it hands over the microphone buffers, or
    // silence for another output or when input is disabled.
    if (source.source == static_cast<Node>(output_))
        return source.output == 1 && inputEnabled_ ? heardList_ : silence_;
    NodeState &node = nodes_[source.source];
    if (node.rendered || (playing && node.fedByMicrophones))
        return node.list; // a unit fed by the microphones plays what it made last cycle
    // Set before rendering, so a unit with two consumers advances once, and a loop in the graph
    // gets the existing buffer instead of recursing forever.
    node.rendered = true;
    for (auto &notify : node.notifies)
        notify(kRenderPreRender, 0, frames_, node.list);
    renderNode(node);
    for (auto &notify : node.notifies)
        notify(kRenderPostRender, 0, frames_, node.list);
    return node.list;
}

void Renderer::renderNode(NodeState &node) {
    const uint32_t n = frames_;
    switch (node.kind) {
    case NodeKind::FilePlayer: {
        auto &out = node.channels[0];
        std::fill(out.begin(), out.end(), 0.0f);
        if (!node.region)
            return;
        const auto &samples = node.region->file->samples();
        // position counts frames played in the region and survives between cycles. With startFrame
        // 1000, framesToPlay 600 and 512-frame cycles, the first cycle plays samples 1000 to 1511,
        // the second 1512 to 1599 followed by 424 zeros.
        for (uint32_t i = 0; i < n; ++i, ++node.position) {
            if (node.position >= node.region->framesToPlay)
                break;
            const uint64_t at = static_cast<uint64_t>(node.region->startFrame) + node.position;
            // Beyond the end of the file the output stays zero while the position still moves on.
            if (at < samples.size())
                out[i] = samples[at];
        }
        return;
    }
    case NodeKind::BandPass: {
        auto input = node.inputs.find(0);
        const BufferList &in = input == node.inputs.end() ? silence_ : pull(input->second, false);
        for (size_t c = 0; c < node.channels.size(); ++c) {
            // Channels that the input lacks are cleared, or they would repeat old sound; a mono
            // input fills just channel 0.
            if (c < in.size())
                node.filters[c].process(in[c].data, node.channels[c].data(), n);
            else
                std::fill(node.channels[c].begin(), node.channels[c].end(), 0.0f);
        }
        return;
    }
    case NodeKind::Mixer: {
        auto &out = node.channels[0];
        std::fill(out.begin(), out.end(), 0.0f);
        for (const auto &[bus, source] : node.inputs) {
            // Pulled before the enable check, so a muted bus keeps its player advancing and its
            // notifies firing. A mixer not fed by the microphones passes true and gets a
            // microphone-fed source's previous cycle; a microphone-fed mixer makes its sources
            // render now.
            const BufferList &in = pull(source, !node.fedByMicrophones);
            auto enabled = node.enabled.find(bus);
            if ((enabled != node.enabled.end() && enabled->second == 0) || in.empty())
                continue;
            auto volume = node.volume.find(bus);
            // A bus with no volume set plays at unity, just as one with no enable value counts as
            // on.
            const float gain = volume == node.volume.end() ? 1.0f : volume->second;
            for (uint32_t i = 0; i < n; ++i)
                out[i] += in[0].data[i] * gain;
        }
        return;
    }
    case NodeKind::Output:
        return;
    }
}

int Renderer::copyMicrophones(uint32_t frames, BufferList &into) {
    // Surplus buffers in the destination, and frames beyond the cycle length, are left untouched.
    const size_t count = std::min(into.size(), heardList_.size());
    for (size_t i = 0; i < count; ++i)
        std::copy_n(heard_[i].data(), std::min({frames, frames_, into[i].frames}), into[i].data);
    return kNoErr;
}

} // namespace audio
