// The graph rendering on its thread on the virtual clock: the player through the mixer onto the
// routed output, the microphones hearing it through the acoustic path and the band-pass filter,
// cycles of the set length, the route and the stall.
#include <audio/graph.h>
#include <audio/testing.h>
#include <audio/vector.h>

#include <hardware/audio_session.h>
#include <hardware/simulator.h>

#include <foundation/files.h>
#include <testing/device_environment.h>

#include <dispatch/semaphore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

using namespace audio;
using platform::Value;

// Plays a known tone through a simulated device and measures how late and how strongly the
// microphones hear it. SetUp describes the device and writes the tone, and build() wires the
// player through the mixer to the output and the microphones through the filter. Render
// notifications append what was played and what was heard under mutex_, and enough_ wakes the test
// once 44100 frames are in. bestLag() then slides one signal along the other, and the best match
// is the acoustic delay in frames. Route, data source, cycle length and stall are set before
// build().
Value path(int delay, double gain) { return Value::dictionary({{"delay", delay}, {"gain", gain}}); }

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        Value mic =
            Value::dictionary({{"portType", hardware::kAudioPortBuiltInMic},
                               {"name", "Built-In Microphone"},
                               {"dataSources", Value::array({Value::dictionary({{"identifier", "bott"}}),
                                                             Value::dictionary({{"identifier", "fron"}}),
                                                             Value::dictionary({{"identifier", "all "}})})}});
        // "audio" holds the session's ports and volume, "Audio" the acoustic paths. The delays of
        // output and microphone add up and their gains multiply: receiver to "bott" is 1000 + 1000
        // frames at 0.5 * 1.0. "fron" has gain 0 and stays silent.
        hardware::Simulator::shared().load(Value::dictionary(
            {{"audio", Value::dictionary({{"outputs", Value::array({"Receiver"})},
                                          {"inputs", Value::array({mic})},
                                          {"volume", 1.0}})},
             {"Audio", Value::dictionary({{"outputs", Value::dictionary({{"receiver", path(1000, 0.5)},
                                                                         {"speaker", path(1500, 1.0)}})},
                                          {"microphones", Value::dictionary({{"bott", path(1000, 1.0)},
                                                                             {"fron", path(0, 0.0)}})}})}}));
        std::vector<float> tone(44100);
        // The phase grows with the square of i, so the pitch keeps rising. A steady tone would
        // match itself again after every period and leave the lag ambiguous, while the sweep gives
        // one clear peak.
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(0.5 * std::sin(double(i) * double(i) * 0.00002));
        ASSERT_TRUE(platform::files::writeAtomically("/tone.wav", writeWave(tone, 16, false)).ok());
        auto file = AudioFile::open("/tone.wav");
        ASSERT_TRUE(file.ok());
        file_ = file.value();
    }

    // The graph the play-and-record engine builds; the filter's output is recorded per buffer.
    void build() {
        ASSERT_EQ(Graph::make(&graph_), kNoErr);
        ASSERT_EQ(graph_->open(), kNoErr);
        // The indices below follow this order: 0 is the input and output unit, 1 the player, 2 the
        // band-pass filter, 3 the mixer.
        const ComponentDescription descriptions[] = {
            {kUnitTypeOutput, kUnitSubTypeRemoteIO, kUnitManufacturerPlatform, 0, 0},
            {kUnitTypeGenerator, kUnitSubTypeFilePlayer, kUnitManufacturerPlatform, 0, 0},
            {kUnitTypeEffect, kUnitSubTypeBandPass, kUnitManufacturerPlatform, 0, 0},
            {kUnitTypeMixer, kUnitSubTypeMultiChannelMixer, kUnitManufacturerPlatform, 0, 0}};
        Node nodes[4];
        Unit *units[4];
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(graph_->addNode(descriptions[i], &nodes[i]), kNoErr);
            ASSERT_EQ(graph_->nodeUnit(nodes[i], &units[i]), kNoErr);
        }
        ASSERT_EQ(units[0]->setEnableIO(Scope::Input, 1, true), kNoErr);
        ASSERT_EQ(units[1]->setScheduledFiles({file_}), kNoErr);
        ASSERT_EQ(units[2]->setParameter(Parameter::BandPassCentreFrequency, Scope::Global, 0, 2000), kNoErr);
        ASSERT_EQ(units[2]->setParameter(Parameter::BandPassBandwidth, Scope::Global, 0, 4800), kNoErr);
        // Input 2 carries the filtered microphones. It is disabled so that they are not played
        // back into the output they are listening to; the recording is taken at the filter, ahead
        // of this switch.
        ASSERT_EQ(units[3]->setParameter(Parameter::MixerEnable, Scope::Input, 2, 0), kNoErr);
        ASSERT_EQ(graph_->connect(nodes[1], 0, nodes[3], 1), kNoErr);
        // Bus 1 of the input and output unit delivers the microphones, and bus 0, connected last,
        // takes the sound to be played.
        ASSERT_EQ(graph_->connect(nodes[0], 1, nodes[2], 0), kNoErr);
        ASSERT_EQ(graph_->connect(nodes[2], 0, nodes[3], 2), kNoErr);
        ASSERT_EQ(graph_->connect(nodes[3], 0, nodes[0], 0), kNoErr);
        // The unit pointer is captured by value because the units array is gone by the time the
        // callback runs. What lands in scratch_ is not read by the tests.
        ASSERT_EQ(units[0]->setInputCallback([this, unit = units[0]](uint32_t, uint32_t frames) {
            BufferList list = {{scratch_.data(), static_cast<uint32_t>(scratch_.size())}};
            return unit->render(1, frames, list);
        }),
                  kNoErr);
        // The notification also comes before rendering, when the buffers do not yet hold the
        // filter's output, so the flag is tested first.
        ASSERT_EQ(units[2]->addRenderNotify(
                      [this](uint32_t flags, uint32_t, uint32_t frames, const BufferList &list) {
                          if (flags & kRenderPostRender)
                              record(frames, list);
                          return 0;
                      }),
                  kNoErr);
        // Recording the player's output, not the file's contents, puts both signals on the same
        // cycles: equal indices mean equal times.
        ASSERT_EQ(units[1]->addRenderNotify(
                      [this](uint32_t flags, uint32_t, uint32_t frames, const BufferList &list) {
                          if (flags & kRenderPostRender) {
                              std::lock_guard lock(mutex_);
                              played_.insert(played_.end(), list[0].data, list[0].data + frames);
                          }
                          return 0;
                      }),
                  kNoErr);
        ASSERT_EQ(graph_->initialize(), kNoErr);
        // The region spans the 44100 frames SetUp wrote and names the file handed over by
        // setScheduledFiles above.
        ASSERT_EQ(units[1]->setScheduledRegion({0, file_, 0, 0, 44100}), kNoErr);
        ASSERT_EQ(units[1]->setPrime(0), kNoErr);
        ASSERT_EQ(units[1]->setStartSampleTime(-1), kNoErr);
    }

    // Runs during rendering while the test thread may be waiting, hence the lock. The outer vector
    // takes its size from the buffer list, one entry per microphone delivered.
    void record(uint32_t frames, const BufferList &list) {
        std::lock_guard lock(mutex_);
        cycleSizes_.push_back(frames);
        recorded_.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            recorded_[i].insert(recorded_[i].end(), list[i].data, list[i].data + frames);
        // done_ lets the semaphore be signalled once per run. Without it later cycles would leave
        // extra counts, and the next run's wait would return before anything was recorded.
        if (recorded_[0].size() >= 44100 && !done_) {
            done_ = true;
            enough_.signal();
        }
    }

    // The lag of the recording's best match with the played signal, and its peak.
    std::pair<size_t, float> bestLag(size_t buffer) {
        std::lock_guard lock(mutex_);
        const size_t lags = 4000, taps = 20000;
        std::vector<float> c(lags);
        // Entry k compares the recording from frame k on with the first 20000 played frames. That
        // reads just under 24000 recorded frames, within the 44100 that enough_ waits for, and
        // 4000 lags leave room beyond the longest expected delay of 2500.
        convolve(recorded_[buffer].data(), 1, played_.data(), 1, c.data(), 1, lags, taps);
        float peak = 0;
        size_t at = 0;
        maximumWithIndex(c.data(), lags, &peak, &at);
        return {at, peak};
    }

    // Declared first so that it is set up before the members below and destroyed after them, the
    // graph included.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    std::shared_ptr<AudioFile> file_;
    std::unique_ptr<Graph> graph_;
    // Holds the longest cycle the tests set, 4096 frames.
    std::vector<float> scratch_ = std::vector<float>(4096);
    std::mutex mutex_;
    std::vector<float> played_;
    std::vector<std::vector<float>> recorded_;
    std::vector<uint32_t> cycleSizes_;
    bool done_ = false;
    platform::Semaphore enough_{0};
};

TEST_F(GraphTest, TheMicrophonesHearTheRoutedOutputAfterBothDelaysInCyclesOfTheSetLength) {
    struct Row {
        uint32_t cycle;
        bool speaker;
        size_t lag;
    };
    // The expected lags are 1000 + 1000 through the receiver and 1500 + 1000 through the speaker.
    // The first two rows differ only in cycle length, which must not move the lag.
    for (const Row &row : {Row{256, false, 2000}, Row{4096, false, 2000}, Row{1024, true, 2500}}) {
        SCOPED_TRACE(row.cycle);
        audio::testkit::setCycleFrames(row.cycle);
        ASSERT_TRUE(hardware::AudioSession::shared().overrideOutput(
            row.speaker ? hardware::AudioOutputOverride::Speaker : hardware::AudioOutputOverride::None));
        {
            // Empties what the previous row left, so that indices start from this run's first
            // cycle and done_ allows a new signal.
            std::lock_guard lock(mutex_);
            played_.clear();
            recorded_.clear();
            cycleSizes_.clear();
            done_ = false;
        }
        build();
        ASSERT_EQ(graph_->start(), kNoErr);
        ASSERT_TRUE(enough_.wait(std::chrono::seconds(5)));
        ASSERT_EQ(graph_->stop(), kNoErr);
        EXPECT_FALSE(graph_->isRunning());
        // Read after stop(), without the lock.
        EXPECT_EQ(cycleSizes_.front(), row.cycle);
        ASSERT_EQ(recorded_.size(), 1u) << "one buffer for the default data source";
        // The filter adds its group delay of a frame or so.
        EXPECT_NEAR(double(bestLag(0).first), double(row.lag), 2.0);
        graph_.reset();
    }
}

TEST_F(GraphTest, AllSourcesGiveABufferPerMicrophoneAndHeadphonesReachNone) {
    auto port = hardware::AudioSession::shared().availableInputs().at(0);
    // The identifier has four characters, the trailing space included, as SetUp spells it.
    ASSERT_TRUE(hardware::AudioSession::shared().setPreferredDataSource(port, "all "));
    build();
    ASSERT_EQ(graph_->start(), kNoErr);
    ASSERT_TRUE(enough_.wait(std::chrono::seconds(5)));
    graph_->stop();
    ASSERT_EQ(recorded_.size(), 2u);
    // The peak is a plain sum, not normalised. The tone's mean square is 0.125, so 20000 frames at
    // gain 0.5 come to about 1250 before the filter's loss, and 100 leaves a wide margin.
    EXPECT_GT(bestLag(0).second, 100.0f);
    EXPECT_EQ(bestLag(1).second, 0.0f) << "the dead microphone hears nothing";

    // The acoustic paths have no entry for headphones, so nothing played there reaches a
    // microphone. The inputs are read back and passed along so that the new route keeps its
    // microphone.
    hardware::Simulator::shared().set("audio",
                                      Value::dictionary({{"outputs", Value::array({"Headphones"})},
                                                         {"inputs", hardware::section("audio")["inputs"]}}));
    recorded_.clear();
    played_.clear();
    done_ = false;
    graph_.reset();
    build();
    ASSERT_EQ(graph_->start(), kNoErr);
    // Still signalled in silence, since record() counts frames and not sound.
    ASSERT_TRUE(enough_.wait(std::chrono::seconds(5)));
    graph_->stop();
    EXPECT_EQ(bestLag(0).second, 0.0f);
}

TEST_F(GraphTest, RefusedCallsAnswerTheirStatusAndAStalledGraphDeliversNoMore) {
    // Refuses one call by default, so the addNode after the refused one is judged on its own
    // arguments.
    audio::testkit::failCall("graph.addNode:bandpass");
    ASSERT_EQ(Graph::make(&graph_), kNoErr);
    ASSERT_EQ(graph_->open(), kNoErr);
    Node node;
    EXPECT_EQ(
        graph_->addNode({kUnitTypeEffect, kUnitSubTypeBandPass, kUnitManufacturerPlatform, 0, 0}, &node),
        kErrRefused);
    // Type and subtype are those of the filter, but manufacturer 0 matches no unit.
    EXPECT_EQ(graph_->addNode({kUnitTypeEffect, kUnitSubTypeBandPass, 0, 0, 0}, &node), kErrInvalidProperty);
    // The graph is open but initialize() has not run.
    EXPECT_EQ(graph_->start(), kErrUninitialized);
    graph_.reset();

    audio::testkit::stallAfterCycles(3);
    build();
    ASSERT_EQ(graph_->start(), kNoErr);
    // Three cycles, even of 4096 frames, give 12288 and cannot reach 44100, so the wait has to run
    // out. Its ten seconds pass on the virtual clock.
    EXPECT_FALSE(enough_.wait(std::chrono::seconds(10)));
    EXPECT_EQ(graph_->cycles(), 3u);
    // A stall is not a stop: the graph still reports running until stop() is called.
    EXPECT_TRUE(graph_->isRunning());
    graph_->stop();
    EXPECT_EQ(cycleSizes_.size(), 3u);
}

} // namespace
