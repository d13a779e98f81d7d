// Presenters hear of other coordinators' writes and moves, never of their own coordinator's; access
// counted; localized names.
#include <foundation/file_presenter.h>

#include <foundation/files.h>

#include <dispatch/semaphore.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Records what a file presenter is told while two coordinators read, write and move its file. Each
// callback stores its event under the mutex and then signals the semaphore, so a test waits for a
// signal before it looks at the events. A second group of checks covers the count of
// security-scoped access and the name shown for an item.
class Presenter : public platform::files::FilePresenter {
public:
    explicit Presenter(std::string path) : url_(platform::URL::fileURL(path)) {}
    std::optional<platform::URL> presentedItemURL() const override {
        std::lock_guard lock(mutex_);
        return url_;
    }
    void presentedItemDidMoveToURL(const platform::URL &to) override {
        {
            // The lock ends before the signal, so a woken waiter finds the event stored and the
            // mutex free. The URL changes with the event, and later queries give the new place.
            std::lock_guard lock(mutex_);
            url_ = to;
            events.push_back("moved " + to.path());
        }
        told.signal();
    }
    void presentedItemDidChange() override {
        {
            std::lock_guard lock(mutex_);
            events.push_back("changed");
        }
        told.signal();
    }
    mutable std::mutex mutex_;
    platform::URL url_;
    std::vector<std::string> events;
    // Raised once per event, so the number of waits that succeed equals the number of
    // notifications.
    platform::Semaphore told{0};
};

class FilePresenterTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(FilePresenterTest, OtherCoordinatorsWritesAndMovesAreToldOwnReadsAndWritesAreNot) {
    const std::string path = "/var/mobile/Documents/a.txt";
    env_.root().writeFile(path, "x");
    auto presenter = std::make_shared<Presenter>(path);
    // Only the first coordinator is tied to the presenter; its own work must stay silent, while
    // that of the second is reported.
    platform::files::PresentingFileCoordinator own(presenter), other;
    const auto url = platform::URL::fileURL(path);
    int reads = 0;
    EXPECT_TRUE(own.coordinateReading(
        url, 4, [&](const platform::URL &) { ++reads; }, nullptr));
    EXPECT_TRUE(own.coordinateWriting(
        url, [](const platform::URL &) {}, nullptr));
    EXPECT_TRUE(other.coordinateWriting(
        url, [](const platform::URL &) {}, nullptr));
    // Waiting here, before the move, fixes the order in which the two events are recorded.
    ASSERT_TRUE(presenter->told.wait(platform::seconds(30)));
    other.itemAtURLDidMoveToURL(url, platform::URL::fileURL("/var/mobile/Documents/b.txt"));
    ASSERT_TRUE(presenter->told.wait(platform::seconds(30)));
    // Both signals are used up by now, so a third one, such as from the presenter's own write,
    // would let this wait succeed.
    EXPECT_FALSE(presenter->told.wait(platform::Duration::zero()));
    // Taken only after the waits: the callbacks need the same mutex and could not finish while it
    // was held.
    std::lock_guard lock(presenter->mutex_);
    EXPECT_EQ(presenter->events, (std::vector<std::string>{"changed", "moved /var/mobile/Documents/b.txt"}));
    EXPECT_EQ(reads, 1);
}

TEST_F(FilePresenterTest, AccessIsCountedAndNamesComeFromTheAttributeOrTheFile) {
    const std::string path = "/var/mobile/Documents/Report.pages";
    env_.root().writeFile(path, "x");
    const auto url = platform::URL::fileURL(path);
    // The test compares differences, so a balance left by earlier code does not matter.
    const auto before = platform::files::securityScopedAccessBalance();
    EXPECT_TRUE(platform::files::startAccessingSecurityScopedResource(url));
    // A URL that is no file is refused and must not be counted, which leaves the difference at 1.
    EXPECT_FALSE(
        platform::files::startAccessingSecurityScopedResource(*platform::URL::fromString("https://h/x")));
    EXPECT_EQ(platform::files::securityScopedAccessBalance() - before, 1);
    platform::files::stopAccessingSecurityScopedResource(url);
    EXPECT_EQ(platform::files::securityScopedAccessBalance(), before);

    // Without the attribute the file's own name is used; once set, the attribute wins. A path with
    // no file gives no name at all.
    EXPECT_EQ(platform::files::localizedNameOfItem(url), "Report.pages");
    const std::string name = "Quarterly Report";
    ASSERT_TRUE(platform::files::setExtendedAttribute(path, "localized-name",
                                                      platform::Data(name.begin(), name.end()))
                    .ok());
    EXPECT_EQ(platform::files::localizedNameOfItem(url), name);
    EXPECT_EQ(platform::files::localizedNameOfItem(platform::URL::fileURL("/var/mobile/Documents/none")),
              std::nullopt);
}
