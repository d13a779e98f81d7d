// The carrier of a request that met an invalid portal session.
#include <PlumoraData/boxed_request.h>

// No lock is taken here, since no other thread can reach the object before its constructor has
// finished.
PLRBoxedRequest::PLRBoxedRequest(platform::net::URLRequest request, PLRDataHandler successBlock,
                                 PLRErrorHandler errorBlock)
    : request_(std::move(request)), success_(std::move(successBlock)), error_(std::move(errorBlock)) {}

// Returns a copy made under the lock, so the caller's request stays intact if another thread calls
// setRequest.
platform::net::URLRequest PLRBoxedRequest::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void PLRBoxedRequest::setRequest(platform::net::URLRequest request) {
    std::lock_guard lock(mutex_);
    request_ = std::move(request);
}

// The handler is copied out and the lock released before the caller runs it, so the handler may
// itself call methods of this object.
PLRDataHandler PLRBoxedRequest::successBlock() const {
    std::lock_guard lock(mutex_);
    return success_;
}

void PLRBoxedRequest::setSuccessBlock(PLRDataHandler block) {
    std::lock_guard lock(mutex_);
    success_ = std::move(block);
}

PLRErrorHandler PLRBoxedRequest::errorBlock() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void PLRBoxedRequest::setErrorBlock(PLRErrorHandler block) {
    std::lock_guard lock(mutex_);
    error_ = std::move(block);
}

platform::Error PLRBoxedRequest::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

platform::Error PLRBoxedRequest::portalError() const {
    std::lock_guard lock(mutex_);
    return portalError_;
}

// Both errors change under one lock, so they belong to the same failure. The getters lock
// separately, though, so two reads can fall on either side of a call to this.
void PLRBoxedRequest::setFailure(platform::Error httpError, platform::Error portalError) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(httpError);
    portalError_ = std::move(portalError);
}

bool PLRBoxedRequest::isReplay() const {
    std::lock_guard lock(mutex_);
    return replay_;
}

void PLRBoxedRequest::setReplay(bool replay) {
    std::lock_guard lock(mutex_);
    replay_ = replay;
}

// One way: accepting twice changes nothing, and no method here takes it back.
void PLRBoxedRequest::accept() {
    std::lock_guard lock(mutex_);
    accepted_ = true;
}

bool PLRBoxedRequest::isAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::optional<int64_t> PLRBoxedRequest::participantID() const {
    std::lock_guard lock(mutex_);
    return participantID_;
}

void PLRBoxedRequest::setParticipantID(std::optional<int64_t> participantID) {
    std::lock_guard lock(mutex_);
    participantID_ = participantID;
}

// The notification's object is an untyped pointer, so the name is checked before the cast. Whoever
// posts under this name must pass a PLRBoxedRequest. Any other name, or no object, gives null.
std::shared_ptr<PLRBoxedRequest>
PLRBoxedRequest::fromNotification(const platform::Notification &notification) {
    if (notification.name != PLRSessionDidBecomeInvalidNotification || !notification.object)
        return nullptr;
    // The poster keeps the carrier alive for the whole post, so the pointer is valid here.
    auto *box = static_cast<const PLRBoxedRequest *>(notification.object);
    // The returned pointer shares ownership, so the carrier can outlive the post. This needs a
    // carrier already held by a shared_ptr; otherwise shared_from_this throws.
    return std::const_pointer_cast<PLRBoxedRequest>(box->shared_from_this());
}

std::optional<platform::Error>
PLRBoxedRequest::errorFromNotification(const platform::Notification &notification) {
    const platform::Value *error = notification.userInfo.find(PLRNotificationErrorKey);
    return error ? platform::Error::fromValue(*error) : std::nullopt;
}
