// One play-and-record run on the simulated phone: where the recording stops, one end however many
// cycles follow, every microphone at once, the route by output, and a cancel before the start.
#include "audio_fixture.h"

#include <VKRPlayAndRecord.h>

#include <dispatch/semaphore.h>

#include <cmath>

namespace audio_test {
namespace {

// Drives whole play-and-record runs on the simulated phone and checks what they record, how often
// they report an end and how they leave the volume and the route. Each test builds a run with
// make(), starts it, waits on the delegate's semaphore and only then reads results(). One delegate
// serves all the runs of a test, so its count and any unconsumed signal carry over from one run to
// the next.
struct Delegate : VKRAudioPlayAndRecordDelegate {
    void playAndRecordFinished(VKRPlayAndRecord *) override {
        // Counted before the signal, so a test woken by done already sees this end in the count.
        ++ends;
        done.signal();
    }
    std::atomic<int> ends{0};
    platform::Semaphore done{0};
};

class PlayAndRecordTest : public AudioTest {
protected:
    // The file must already be an asset, since its path is dereferenced unchecked. A failed set-up
    // returns null and leaves the reason in error_. Input -1 with sequential false records all the
    // microphones in one run.
    std::shared_ptr<VKRPlayAndRecord> make(const std::string &file, uint32_t inputs, int32_t input,
                                           int32_t output, bool sequential = true) {
        auto path = VKRAssetManager::assetPath(file, "D-1");
        return VKRPlayAndRecord::initWithFileURL(platform::URL::fileURL(*path), inputs, input, output, 0.5,
                                                 false, delegate_, sequential, &error_);
    }
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    VKRErrorSlot error_;
};

TEST_F(PlayAndRecordTest, TheRecordingStopsBeforeTheCycleThatWouldReachTheFilesLength) {
    std::vector<float> tone(44100, 0.25f);
    putAsset("flat.wav", audio::writeWave(tone, 16, false));
    struct Row {
        uint32_t cycle;
        size_t recorded;
    };
    // The recording keeps the whole cycles that fit in 44100 frames: 43 × 1024 = 44032, 172 × 256
    // = 44032 and 10 × 4096 = 40960. One more cycle would pass the end in each case.
    for (const Row &row : {Row{1024, 44032}, Row{256, 44032}, Row{4096, 40960}}) {
        SCOPED_TRACE(row.cycle);
        audio::testkit::setCycleFrames(row.cycle);
        delegate_->ends = 0;
        auto run = make("flat.wav", 1, 0, 0);
        ASSERT_TRUE(run) << error_->description();
        ASSERT_EQ(run->startAudioTestCase(), 0);
        ASSERT_TRUE(delegate_->done.wait(std::chrono::seconds(5)));
        // Cycles go on until the queue has stopped the graph; the delegate heard of one end.
        platform::Clock::sleepFor(std::chrono::milliseconds(200));
        EXPECT_EQ(delegate_->ends, 1);
        auto signals = run->results();
        ASSERT_EQ(signals.size(), 1u);
        const auto &received = *signals[0]->receivedSignal();
        ASSERT_EQ(received.size(), 44100u);
        size_t written = received.size();
        // The buffer keeps the file's full length with zeros after the stop, so the last non-zero
        // sample shows where recording ended.
        while (written > 0 && received[written - 1] == 0.0f)
            --written;
        EXPECT_LE(written, row.recorded);
        // The margin of 64 frames is smaller than the shortest cycle, 256, so a run that stopped
        // one cycle early would fail here.
        EXPECT_GT(written, row.recorded - 64) << "the filtered recording reaches the last cycle";
        EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
    }
}

TEST_F(PlayAndRecordTest, SimultaneousRunsRecordEveryMicrophoneThroughItsOwnPath) {
    auto &session = hardware::AudioSession::shared();
    auto port = session.availableInputs().at(0);
    // The data source has to be chosen before the run is made and started; the three microphones
    // are then recorded together.
    ASSERT_TRUE(session.setPreferredDataSource(port, "all "));
    auto run = make("sweep-1s.wav", 3, -1, 1, false);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->startAudioTestCase(), 0);
    ASSERT_TRUE(delegate_->done.wait(std::chrono::seconds(5)));
    auto signals = run->results();
    ASSERT_EQ(signals.size(), 3u);
    // Speaker to each microphone: 0.8 × 0.9, 0.8 × 0.7, 0.8 × 0.5; the levels keep that order.
    std::vector<float> levels;
    for (const auto &signal : signals)
        levels.push_back(VKRAudioCalculation::calculateCrossCorrelation(*signal));
    EXPECT_GT(levels[0], levels[1]);
    EXPECT_GT(levels[1], levels[2]);
    // The level is ten times the logarithm of a sum that grows linearly with the received
    // amplitude, so the shared 0.8 cancels and 10 × log10(0.9 / 0.5) is about 2.55 dB.
    EXPECT_NEAR(levels[0] - levels[2], 10 * std::log10(0.9 / 0.5), 0.3);
    EXPECT_EQ(signals[2]->inputID(), 2u);
    EXPECT_EQ(session.outputOverride(), hardware::AudioOutputOverride::Speaker);
}

TEST_F(PlayAndRecordTest, OutputTwoLeavesTheRouteAndACancelBeforeTheStartPlaysNothing) {
    auto &session = hardware::AudioSession::shared();
    // The route is set to the speaker beforehand, so finding it there after a run on output 2
    // shows that the run did not reset it.
    ASSERT_TRUE(session.overrideOutput(hardware::AudioOutputOverride::Speaker));
    auto run = make("sweep-1s.wav", 1, 0, 2);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->startAudioTestCase(), 0);
    ASSERT_TRUE(delegate_->done.wait(std::chrono::seconds(5)));
    EXPECT_EQ(session.outputOverride(), hardware::AudioOutputOverride::Speaker);
    EXPECT_GT(VKRAudioCalculation::calculateCrossCorrelation(*run->results().at(0)), 10);

    // The first run used the volume too; resetting it here means the last check speaks for the
    // cancelled run alone.
    hardware::VolumeController::shared().reset();
    auto cancelled = make("sweep-1s.wav", 1, 0, 0);
    ASSERT_TRUE(cancelled);
    cancelled->cancel();
    // Starting after a cancel still returns 0, so the return value does not tell that nothing will
    // play.
    EXPECT_EQ(cancelled->startAudioTestCase(), 0);
    // This wait must time out. It also relies on the first run having signalled just once, as a
    // second signal would still be in the semaphore and end the wait at once.
    EXPECT_FALSE(delegate_->done.wait(std::chrono::seconds(3)));
    EXPECT_EQ(hardware::VolumeController::shared().activeCategoryVolume(), 0.25f);
}

// The first file is a well-formed wave of only 3000 frames, the second has a RIFF start but no
// usable content. They must give different codes, and error_ is reused, so the second failure has
// to replace the first one's code.
TEST_F(PlayAndRecordTest, ShortFilesAndAnUnreadableFileFailTheSetUp) {
    putAsset("short.wav", audio::writeWave(std::vector<float>(3000, 0.1f), 16, false));
    putAsset("noise.wav", "RIFF....WAVEjunk");
    EXPECT_FALSE(make("short.wav", 1, 0, 0));
    EXPECT_EQ(VKRAudioErrorCode(error_, 0), -10);
    EXPECT_FALSE(make("noise.wav", 1, 0, 0));
    EXPECT_EQ(VKRAudioErrorCode(error_, 0), -9);
}

} // namespace
} // namespace audio_test
