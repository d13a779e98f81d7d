// The screen tests' driver ops as the server handles them: touch sequences with a clock advance,
// find by class answering a frame in window points, and bad requests refused.
#include "panelry_fixture.h"

#include <Panelry/remote_driver.h>
#include <Panelry/scroll_view.h>

#include <foundation/clock.h>

#include <dispatch/queue.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Keeps one string per touch callback, made of the phase and the number of touches in that call,
// so a test can compare the whole delivery with one list. The requests below find this view
// through the text className() returns, so that text and the "className" values must change
// together.
class PhaseRecorder : public View {
public:
    using View::View;
    std::string className() const override { return "PhaseRecorder"; }
    std::vector<std::string> phases;
    void touchesBegan(const std::vector<Touch> &t, const Event &) override { add("began", t); }
    void touchesMoved(const std::vector<Touch> &t, const Event &) override { add("moved", t); }
    void touchesEnded(const std::vector<Touch> &t, const Event &) override { add("ended", t); }
    void touchesCancelled(const std::vector<Touch> &t, const Event &) override { add("cancelled", t); }

private:
    void add(const char *phase, const std::vector<Touch> &t) {
        phases.push_back(std::string(phase) + " " + std::to_string(t.size()));
    }
};

// Puts a recorder in a shown view hierarchy and passes JSON lines straight to the server's
// handler, so no socket is involved. The fixture shares ownership of the recorder with its
// superview, and one test depends on giving that share up.
class RemoteScreenOpsTest : public PanelryTest {
protected:
    // Covers x from 10 to 110 and y from 20 to 70. Points sent to it must lie inside: (20,30) and
    // (30,40) do.
    std::shared_ptr<PhaseRecorder> recorder_ = std::make_shared<PhaseRecorder>(Rect::make(10, 20, 100, 50));
    void SetUp() override {
        PanelryTest::SetUp();
        auto root = std::make_shared<ViewController>();
        root->view()->addSubview(recorder_);
        show(root);
    }
    // Searches the raw reply text, so it depends on the server writing no space after the colon.
    bool ok(const std::string &line) {
        return RemoteDriverServer::handle(line, driver).find("\"ok\":true") != std::string::npos;
    }
};

TEST_F(RemoteScreenOpsTest, TouchSequencesReachTheViewAfterTheAdvance) {
    // The differences from this reading are compared for exact equality, which only works with a
    // clock that stands still between requests. The 2.5 seconds must come from "advance" alone.
    const auto before = platform::Clock::monotonic();
    EXPECT_TRUE(ok(R"({"op":"touch","phase":"began","points":[[20,30],[30,40]],"advance":2.5})"));
    EXPECT_EQ(platform::Clock::monotonic() - before, platform::seconds(2.5));
    EXPECT_TRUE(ok(R"({"op":"touch","phase":"moved","points":[[25,35],[35,45]]})"));
    EXPECT_TRUE(ok(R"({"op":"touch","phase":"cancelled","points":[[25,35],[35,45]]})"));
    // Both points of a request arrive in a single callback, hence one "began 2" and not two
    // entries of "began 1".
    EXPECT_EQ(recorder_->phases, (std::vector<std::string>{"began 2", "moved 2", "cancelled 2"}));
}

TEST_F(RemoteScreenOpsTest, FindByClassAnswersTheFrameInWindowPoints) {
    const std::string found =
        RemoteDriverServer::handle(R"({"op":"find","className":"PhaseRecorder"})", driver);
    // The recorder sits directly in the root view, so its window frame has the same numbers as the
    // frame it was made with.
    EXPECT_NE(found.find(R"("frame":[10,20,100,50])"), std::string::npos) << found;
    EXPECT_FALSE(ok(R"({"op":"find","className":"Nothing"})"));
}

TEST_F(RemoteScreenOpsTest, TapAndWaitByClass) {
    EXPECT_TRUE(ok(R"({"op":"tap","className":"PhaseRecorder"})"));
    EXPECT_EQ(recorder_->phases, (std::vector<std::string>{"began 1", "ended 1"}));
    // With a timeout of zero the condition has to hold already, as it does for a view on screen.
    EXPECT_TRUE(ok(R"({"op":"waitFor","className":"PhaseRecorder","timeout":0})"));
    const auto before = platform::Clock::monotonic();
    // A wait that fails uses up its whole timeout, so the clock stands at before + 1 second when
    // the removal below is queued.
    EXPECT_FALSE(ok(R"({"op":"waitFor","className":"Nothing","timeout":1})"));
    EXPECT_EQ(platform::Clock::monotonic() - before, platform::seconds(1));
    std::weak_ptr<View> weak = recorder_;
    // Due at before + 3.05 seconds, since the failed wait has already used one. The wait further
    // down has to run the main queue while it advances the clock, or this block would not fire. It
    // ends at 3.1, so it notices the removal at its next look and not at the instant of the timer.
    platform::Queue::main()->asyncAfter(platform::seconds(2.05), [weak] {
        if (auto view = weak.lock())
            view->removeFromSuperview();
    });
    // Drops the fixture's share after the weak pointer was taken from it. The queued block holds
    // only the weak one, so the test keeps no strong reference to the view. recorder_ is null from
    // here on.
    recorder_.reset();
    EXPECT_TRUE(ok(R"({"op":"waitFor","className":"PhaseRecorder","gone":true,"timeout":5})"));
    EXPECT_EQ(platform::Clock::monotonic() - before, platform::seconds(3.1));
}

TEST_F(RemoteScreenOpsTest, BadRequestsGetAnErrorReply) {
    // Each request has one fault: a missing or unknown phase, no points, a point with one
    // coordinate or a text one, an advance that is negative or huge, eleven points, a class name
    // that is a number or matches no view, or a timeout that is negative or a string.
    for (
        const char *bad : {
            R"({"op":"touch","points":[[1,2]]})",
            R"({"op":"touch","phase":"sideways","points":[[1,2]]})",
            R"({"op":"touch","phase":"began","points":[]})",
            R"({"op":"touch","phase":"began","points":[[1]]})",
            R"({"op":"touch","phase":"began","points":[["a",2]]})",
            R"({"op":"touch","phase":"began","points":[[1,2]],"advance":-1})",
            R"({"op":"touch","phase":"began","points":[[1,2]],"advance":1e12})",
            R"({"op":"touch","phase":"began","points":[[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2]]})",
            R"({"op":"find","className":7})",
            R"({"op":"tap","className":7})",
            R"({"op":"tap","className":"Nothing"})",
            R"({"op":"waitFor","className":7})",
            R"({"op":"waitFor","className":"PhaseRecorder","timeout":-1})",
            R"({"op":"waitFor","className":"PhaseRecorder","timeout":"1"})",
        }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ok(bad));
    }
    // A refusal has to come before delivery: a request that sent its touches and then failed would
    // leave entries here.
    EXPECT_TRUE(recorder_->phases.empty());
}

} // namespace

namespace {

// Content 900 wide in a view 300 wide gives pages 0, 1 and 2 at x offsets 0, 300 and 600. The pan
// needs two fingers, so the "touches" value decides whether a swipe can turn the page.
class RemoteScrollOpTest : public PanelryTest {
protected:
    std::shared_ptr<ScrollView> scroll_ = std::make_shared<ScrollView>(Rect::make(0, 0, 300, 400));
    void SetUp() override {
        PanelryTest::SetUp();
        auto root = std::make_shared<ViewController>();
        scroll_->setContentSize({900, 400});
        scroll_->setPagingEnabled(true);
        scroll_->panGestureRecognizer()->setMinimumNumberOfTouches(2);
        root->view()->addSubview(scroll_);
        show(root);
    }
    std::string handle(const std::string &line) { return RemoteDriverServer::handle(line, driver); }
};

// The requests build on each other: the first goes to page 2, the second back to page 1, and the
// rest must leave it there. The first names no touch count and still turns, so the default must
// meet the two-finger minimum. The failed one-finger swipe still reports the page the view is on.
TEST_F(RemoteScrollOpTest, ScrollsToAPageWithSwipesAndRefusesWhatCannotTurn) {
    EXPECT_NE(handle(R"({"op":"scroll","page":2})").find(R"("ok":true,"page":2)"), std::string::npos);
    EXPECT_EQ(scroll_->contentOffset().x, 600);
    EXPECT_NE(handle(R"({"op":"scroll","page":1,"touches":2,"className":"ScrollView"})").find(R"("page":1)"),
              std::string::npos);
    // One finger cannot turn a page that needs two.
    const std::string one = handle(R"({"op":"scroll","page":0,"touches":1})");
    EXPECT_NE(one.find(R"("ok":false)"), std::string::npos) << one;
    EXPECT_NE(one.find(R"("page":1)"), std::string::npos) << one;
    // Most of these name page 1, where the view already is, so the refusal comes from the faulty
    // field and not from a swipe that failed to turn. Page 3 is one past the last, and 0 and 11
    // touches are both out of range.
    for (const char *bad : {
             R"({"op":"scroll"})",
             R"({"op":"scroll","page":3})",
             R"({"op":"scroll","page":-1})",
             R"({"op":"scroll","page":"1"})",
             R"({"op":"scroll","page":1,"touches":0})",
             R"({"op":"scroll","page":1,"touches":11})",
             R"({"op":"scroll","page":1,"className":"TableView"})",
             R"({"op":"scroll","page":1,"className":3})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_NE(handle(bad).find(R"("ok":false)"), std::string::npos);
    }
    EXPECT_EQ(scroll_->contentOffset().x, 300);
}

} // namespace
