// The render thread of one started graph: what the graph held at its start, rendered cycle by
// cycle. Phase one pulls what the output unit plays (a unit fed by the microphones answers its
// previous cycle there), plays it on the route; phase two gives the microphones what they heard,
// calls the input callback and renders every unit fed by the microphones.
#pragma once

#include <audio/acoustic_model.h>
#include <audio/biquad.h>
#include <audio/graph.h>

#include <foundation/clock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

struct Renderer {
    static std::shared_ptr<Renderer> make(Graph &graph); // under the graph's lock
    ~Renderer();

    void launch();
    void halt();
    bool running() const { return running_; }
    uint64_t cycles() const { return cycles_; }
    bool onRenderThread() const { return std::this_thread::get_id() == threadID_.load(); }
    int copyMicrophones(uint32_t frames, BufferList &into);

    struct NodeState {
        NodeKind kind = NodeKind::Output;
        std::vector<RenderNotify> notifies;
        std::map<uint32_t, Graph::Connection> inputs;
        bool fedByMicrophones = false;
        bool rendered = false;
        std::vector<std::vector<float>> channels;
        BufferList list;
        // player
        std::optional<ScheduledRegion> region;
        bool started = false;
        uint64_t position = 0;
        // band-pass
        std::vector<BandPassFilter> filters;
        // mixer
        std::map<uint32_t, float> enabled, volume;
    };

private:
    void run();
    void renderCycle();
    const BufferList &pull(const Graph::Connection &source, bool playing);
    void renderNode(NodeState &node);
    void setChannels(NodeState &node, size_t count);
    std::string routedOutput() const;

    std::vector<NodeState> nodes_;
    size_t output_ = 0;
    InputCallback inputCallback_;
    bool inputEnabled_ = false;
    uint32_t frames_ = kDefaultCycleFrames;
    float volume_ = 1;
    std::vector<std::string> microphones_;
    std::vector<std::vector<float>> heard_;
    BufferList heardList_;
    BufferList silence_;
    std::vector<float> silent_;
    std::optional<uint64_t> stallAfter_;
    std::unique_ptr<AcousticRecorder> recorder_;

    std::thread thread_;
    std::atomic<std::thread::id> threadID_{};
    std::mutex mutex_;
    platform::ClockCondition wake_;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> cycles_{0};
};

} // namespace audio
