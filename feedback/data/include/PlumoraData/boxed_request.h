// The carrier of a portal request that failed because the portal no longer accepts the session, so
// that the login manager can log in again and send the request once more with the caller's handlers.
//
// How the client and the login manager meet (the session-invalid seam):
// - When a reply that was not 2xx lists a portal error of code 16, the HTTP client makes one carrier
//   and posts PLRSessionDidBecomeInvalidNotification on the default centre, synchronously on the
//   session's queue, before it would call the caller's error handler. The notification's object is
//   the carrier (fromNotification() gives it back as a shared pointer while the observer runs); its
//   user info is {"error": the first code-16 portal error as an Error value}. A reply announces
//   once, however many code-16 errors it lists.
// - An observer that takes the request over calls accept() before returning; it must observe
//   without a queue, so that it runs inside the post. Once accepted, the client does not call the
//   error handler: the observer owns the call and must end it exactly once, either by
//   PLRHTTPClient::replayBoxedRequest() (which calls exactly one of the handlers when the reply
//   comes) or by calling errorBlock() itself with failure() (sign-out, another participant).
// - Without acceptance the client calls the error handler with failure() as usual.
// - A replayed request carries isReplay(); a replay met by code 16 again announces nothing and gets
//   its error handler, so a call never loops.
//
// Invariants: every accessor is thread-safe; only the observer of the announcement calls accept().
#pragma once

#include <PlumoraData/http_handlers.h>

#include <net/url_request.h>

#include <foundation/error.h>
#include <foundation/notification_center.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class PLRBoxedRequest : public std::enable_shared_from_this<PLRBoxedRequest> {
public:
    PLRBoxedRequest(platform::net::URLRequest request, PLRDataHandler successBlock,
                    PLRErrorHandler errorBlock);

    platform::net::URLRequest request() const;
    void setRequest(platform::net::URLRequest request);
    PLRDataHandler successBlock() const;
    void setSuccessBlock(PLRDataHandler block);
    PLRErrorHandler errorBlock() const;
    void setErrorBlock(PLRErrorHandler block);

    // The error the caller's error handler would have received now ("HTTPErrorDomain", with the
    // portal errors), and the code-16 portal error that was announced.
    platform::Error failure() const;
    platform::Error portalError() const;
    void setFailure(platform::Error httpError, platform::Error portalError);

    // Whether this carrier was announced by a replay (the login manager refuses those).
    bool isReplay() const;
    void setReplay(bool replay);

    // The observer takes the call over (see the header comment).
    void accept();
    bool isAccepted() const;

    // The participant the request was announced under, kept by the login manager for its replay.
    std::optional<int64_t> participantID() const;
    void setParticipantID(std::optional<int64_t> participantID);

    // The carrier a session-invalid notification holds (valid only while the post runs), or null
    // for another notification.
    static std::shared_ptr<PLRBoxedRequest> fromNotification(const platform::Notification &notification);
    // The "error" of a session-invalid notification.
    static std::optional<platform::Error> errorFromNotification(const platform::Notification &notification);

private:
    mutable std::mutex mutex_;
    platform::net::URLRequest request_;
    PLRDataHandler success_;
    PLRErrorHandler error_;
    platform::Error failure_;
    platform::Error portalError_;
    bool replay_ = false;
    bool accepted_ = false;
    std::optional<int64_t> participantID_;
};
