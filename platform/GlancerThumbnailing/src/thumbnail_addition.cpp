// The addition store under the device root.
#include <GlancerThumbnailing/thumbnail_addition.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/volumes.h>

#include <mutex>

namespace GlancerThumbnailing {

namespace {

// One mutex guards both fields. They are process-wide, shared by the two library operations and
// the test helpers, so each access in this file takes the lock first.
struct TestState {
    std::mutex lock;
    std::optional<platform::Error> failNext;
    std::vector<std::string> removals;
};

TestState &testState() {
    static TestState s;
    return s;
}

// Moves the armed error out under the lock, so one arming fails one operation. The explicit reset
// is needed because an optional that was moved from still holds a value.
std::optional<platform::Error> takeInjectedFailure() {
    auto &s = testState();
    std::lock_guard lock(s.lock);
    auto e = std::move(s.failNext);
    s.failNext.reset();
    return e;
}

platform::Error noAdditions() {
    return platform::Error::make(GLNThumbnailsServiceErrorDomain, 0,
                                 "The document has no thumbnail additions");
}

// The device folder of a document's additions, from its identity.
platform::Result<std::string> additionsFolder(const platform::URL &document) {
    auto path = document.filePath();
    if (!path)
        return platform::Error::posix(EINVAL);
    // The identity is looked up through the host path, but the folder returned is a device path
    // again. Any step that fails ends the function with its own error. With document ID 42 the
    // folder ends in "/42"; the file's name takes no part, which is why a rename keeps the same
    // folder.
    PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(*path));
    PLATFORM_TRY_ASSIGN(uint32_t id, platform::volumes::documentID(host));
    PLATFORM_TRY_ASSIGN(std::string mount, platform::volumes::mountPoint(host));
    PLATFORM_TRY_ASSIGN(platform::UUID volume, platform::volumes::volumeUUID(mount));
    return "/var/mobile/Library/Glancer/Additions/" + volume.uuidString() + "/" + std::to_string(id);
}

} // namespace

std::shared_ptr<GLNThumbnailAddition>
GLNThumbnailAddition::initWithAdditionsPresentOnURL(const platform::URL &url, platform::Error *error) {
    // Taken before the URL is looked at, so an armed failure is spent even on a document that has
    // no identity.
    if (auto injected = takeInjectedFailure()) {
        if (error)
            *error = *injected;
        return nullptr;
    }
    auto folder = additionsFolder(url);
    // The thumbnail alone decides presence: a folder holding just metadata.plist counts as no
    // additions. The short-circuit keeps the folder from being dereferenced when its lookup
    // failed.
    if (!folder.ok() || !platform::files::exists(*folder + "/thumbnail.png")) {
        if (error)
            *error = folder.ok() ? noAdditions() : folder.error();
        return nullptr;
    }
    // A missing or unreadable plist isn't an error; the addition is still returned, with this
    // empty dictionary as its metadata.
    platform::Value metadata = platform::Value::dictionary();
    if (auto bytes = platform::files::readFile(*folder + "/metadata.plist"); bytes.ok())
        if (auto value = platform::plist::readValue(*bytes); value.ok())
            metadata = std::move(value).value();
    // The constructor is private, so std::make_shared could not call it; a member function can.
    return std::shared_ptr<GLNThumbnailAddition>(
        new GLNThumbnailAddition(platform::URL::fileURL(*folder + "/thumbnail.png"), std::move(metadata)));
}

bool GLNThumbnailAddition::removeAdditionsOnURL(const platform::URL &url, platform::Error *error) {
    if (auto injected = takeInjectedFailure()) {
        if (error)
            *error = *injected;
        return false;
    }
    auto folder = additionsFolder(url);
    if (!folder.ok()) {
        if (error)
            *error = folder.error();
        return false;
    }
    // A missing folder counts as success and still reaches the record below, so removing twice
    // adds two entries.
    if (platform::files::exists(*folder)) {
        auto removed = platform::files::removeItem(*folder);
        if (!removed.ok()) {
            if (error)
                *error = removed.error();
            return false;
        }
    }
    auto &s = testState();
    std::lock_guard lock(s.lock);
    s.removals.push_back(url.filePath().value_or(""));
    return true;
}

platform::Status GLNThumbnailAddition::seedAddition(const platform::URL &document,
                                                    const platform::Data &thumbnail,
                                                    const platform::Value &metadata) {
    // Does not consume an armed failure, so a test may arm one before or after seeding.
    PLATFORM_TRY_ASSIGN(std::string folder, additionsFolder(document));
    PLATFORM_TRY(platform::files::createFolder(folder, true, 0755));
    PLATFORM_TRY(platform::files::writeAtomically(folder + "/thumbnail.png", thumbnail));
    PLATFORM_TRY_ASSIGN(platform::Data plist, platform::plist::write(metadata, platform::plist::Format::XML));
    return platform::files::writeAtomically(folder + "/metadata.plist", plist);
}

void GLNThumbnailAddition::failNextCall(platform::Error error) {
    auto &s = testState();
    std::lock_guard lock(s.lock);
    // Arming again before an operation runs replaces the earlier error; failures don't queue up.
    s.failNext = std::move(error);
}

std::vector<std::string> GLNThumbnailAddition::removals() {
    auto &s = testState();
    std::lock_guard lock(s.lock);
    return s.removals;
}

void GLNThumbnailAddition::resetForTests() {
    auto &s = testState();
    std::lock_guard lock(s.lock);
    s.failNext.reset();
    s.removals.clear();
}

} // namespace GlancerThumbnailing
