// The daemon's dispatcher: the command table in order, entitlements checked on every row but
// MigrateAB, which the migration host sends and which is still asked for the roll entitlement
// (it holds it) so no other program can make the daemon roll on a locked device.
#include <TrevadShared/control.h>

#include <TrevadShared/logging.h>

#include <security/entitlements.h>

#include <array>
#include <limits>

namespace trevad {

using namespace platform;

namespace {

enum class Handler { GetStatus, SetStatus, MigrateAB, None };

struct Command {
    const char *name;
    Handler handler;
    uint32_t flags;
    const char *entitlement;
};

constexpr std::array<Command, 7> kCommands = {{
    {"GetStatus", Handler::GetStatus, 2, kRollEntitlement},
    {"SetStatus", Handler::SetStatus, 2, kRollEntitlement},
    {"MigrateAB", Handler::MigrateAB, 0, kRollEntitlement},
    {"RollFilekeys", Handler::None, 2, kRollEntitlement},
    {"RollDeviceID", Handler::None, 2, kRollEntitlement},
    {"FreeSpaceErase", Handler::None, 2, kRollEntitlement},
    {"FreeSPWriteSize", Handler::None, 2, kRollEntitlement},
}};

bool entitled(const xpc::PeerIdentity &peer, const char *entitlement) {
    security::AuditToken token{};
    std::copy(peer.auditToken.bytes.begin(), peer.auditToken.bytes.end(), token.begin());
    auto task = security::Task::createFromAuditToken(token);
    if (!task) {
        _TVDLog(kLogError, "Failed to create SecTask from audit token");
        return false;
    }
    auto value = task->copyValueForEntitlement(entitlement);
    return value && value->isBoolean() && value->asBool().value_or(false);
}

// A signed 64-bit value: integers that fit, reals that are whole and in range.
bool representableAsSigned(const Value &v) {
    if (v.kind() == Value::Kind::Integer)
        return true;
    if (v.kind() == Value::Kind::Unsigned)
        return v.asUInt64().value_or(0) <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return false;
}

} // namespace

Value controlReply(const char *status, std::optional<int64_t> results) {
    Value reply = Value::dictionary({{"IPCStatus", status}});
    if (results)
        (*reply.asDictionary())["Results"] = *results;
    return reply;
}

Status ControlServer::start() {
    auto server = xpc::PlistServer::start(kControlService, handlerQueue_,
                                          [this](const Value &request, const xpc::PeerIdentity &peer) {
                                              return std::optional<Value>(handle(request, peer));
                                          });
    if (!server.ok())
        return server.error();
    server_ = std::move(server).value();
    return {};
}

Value ControlServer::handle(const Value &request, const xpc::PeerIdentity &peer) {
    const std::string *command = request.isDictionary() ? request["Command"].asText() : nullptr;
    if (!command) {
        _TVDLog(kLogDebug, "No command in request");
        return controlReply("Error");
    }
    size_t index = 0;
    while (index < kCommands.size() && *command != kCommands[index].name)
        ++index;
    if (index == kCommands.size()) {
        _TVDLog(kLogDebug, "Unknown command");
        return controlReply("Error");
    }
    const Command &row = kCommands[index];
    if (!entitled(peer, row.entitlement)) {
        _TVDLog(kLogDebug, "Command at index %zu fails as it needs proper entitlement", index);
        return controlReply("PermFail");
    }
    auto onTaskQueue = [&](auto &&work) {
        if (taskQueue_)
            return taskQueue_->syncResult(work);
        return work();
    };
    switch (row.handler) {
    case Handler::GetStatus:
        return onTaskQueue(
            [&] { return controlReply("Complete", static_cast<int64_t>(context_.status.word())); });
    case Handler::SetStatus:
        return onTaskQueue([&] {
            const Value &v = request["UINT64Value"];
            // The status is never changed from outside; a number is told so, a non-number is malformed.
            return controlReply("Complete", representableAsSigned(v) ? -1 : -2);
        });
    case Handler::MigrateAB:
        return hande_MigrateAB();
    case Handler::None:
        break;
    }
    // Nothing is carried out; answered so that no client waits for a reply that never comes.
    return controlReply("Error");
}

Value ControlServer::hande_MigrateAB() {
    _TVDLog(kLogDebug, "trevad: Migrator Start");
    _TVDLog(kLogDebug, "scheduling flags: %d", 0);
    // Each migration waits for its own signal: one left over from an earlier pass is taken first.
    while (migrationSemaphore().wait(Duration::zero())) {
    }
    isMigratorRun = true;
    const auto s = context_.status.snapshot();
    bool timedOut = false;
    if (!s.records[kTypeA].finished() || !s.records[kTypeB].finished()) {
        _TVDLog(
            kLogDebug,
            "A&B files Need to be rolled during Migration, Starting a roll; waiting for Migration duration");
        _TVDLog(kLogDebug, "Lockstate during migration: %d", context_.lockState.load());
        context_.requestPass();
        _TVDLog(kLogDebug, "Going for migrationSemaphore wait");
        timedOut = !migrationSemaphore().wait(kMigrationWait);
        _TVDLog(kLogDebug, "migrationSemaphore wait complete");
    } else {
        _TVDLog(kLogDebug, "NO A&B files to roll during Migration");
    }
    isMigratorRun = false;
    _TVDLog(kLogDebug, "trevad: Migrator Completion");
    if (timedOut) {
        _TVDLog(kLogError, "migration wait timed out before the class A and B files were rolled");
        return controlReply("Failed");
    }
    return controlReply("Complete", 0);
}

} // namespace trevad
