// System-wide notifications (names with a uint64 state, posted and observed by token) and
// distributed notifications (name, object text, user info). Both go through the launcher's broker
// when one runs under the device root, and through a registry in this process otherwise; either way
// they carry no sender and a post reaches every registration before it returns. When the broker ends
// (its launcher restarting), the registrations made with it are made again with the next one.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::xpc {

namespace notify {

enum Status : uint32_t {
    NOTIFY_STATUS_OK = 0,
    NOTIFY_STATUS_INVALID_NAME = 1,
    NOTIFY_STATUS_INVALID_TOKEN = 2,
    NOTIFY_STATUS_FAILED = 1000000,
};

using Handler = std::function<void(int token)>;

Status registerDispatch(const std::string &name, int *outToken, QueueRef queue, Handler handler);
Status cancel(int token);
Status post(const std::string &name);
Status setState(int token, uint64_t state);
Status getState(int token, uint64_t *state);
bool isValidToken(int token);

// Tests: while on, every registration fails with NOTIFY_STATUS_FAILED.
void setRegistrationsFail(bool fail);
// How many times this process has made its broker registrations again with a broker that replaced
// the one they were made with (read by tests).
uint64_t brokerReplayCount();

} // namespace notify

namespace distributed {

using Observer =
    std::function<void(const std::string &name, const std::string &object, const Value &userInfo)>;

// An observer of `name` (empty: every name); answers an id for removeObserver.
uint64_t addObserver(const std::string &name, QueueRef queue, Observer observer);
void removeObserver(uint64_t id);
void post(const std::string &name, const std::string &object = {},
          const Value &userInfo = Value::dictionary());

} // namespace distributed

// The broker's service name.
inline constexpr const char *kNotificationBrokerName = "xpc.notifyd";

} // namespace platform::xpc
