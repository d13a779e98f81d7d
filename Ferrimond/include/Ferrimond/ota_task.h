// Over-the-air log tasking on the wrist: OTATask validates one tasking when it is made and installs
// it through the tasking agent (type 2, "kov") with rollback, or stores it for deferred installation
// (type 1, "da2"); it remembers what it installed per type under "<library>/OTALogging/TaskBlobs/".
//
// Invariants:
// - Invalid tasking never reaches the agent.
// - A refusal during an installation deletes the preferences that installation set; a failed
//   installation leaves the type with nothing installed.
// - The digest is carried, not computed: it must be present for a non-empty body.
#pragma once

#include <xpc/connection.h>

#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ferrimond {

inline constexpr const char *kTaskingAgentService = "com.corvane.OTATaskingAgent";
inline constexpr int32_t kTaskTypeNone = 0;
inline constexpr int32_t kTaskTypeDa2 = 1;
inline constexpr int32_t kTaskTypeKov = 2;

class OTAXPCServiceConnection {
public:
    explicit OTAXPCServiceConnection(std::string serviceName) : serviceName_(std::move(serviceName)) {}
    virtual ~OTAXPCServiceConnection();
    const std::string &serviceName() const { return serviceName_; }
    bool sendRequestReturningBooleanResponse(const platform::xpc::Message &request,
                                             const std::string &successKey);

private:
    std::mutex mutex_;
    std::string serviceName_;
    platform::xpc::ConnectionRef connection_;
    std::string root_;
};

class OTATaskingAgentConnection : public OTAXPCServiceConnection {
public:
    static OTATaskingAgentConnection &sharedConnection();
    OTATaskingAgentConnection() : OTAXPCServiceConnection(kTaskingAgentService) {}
    bool setPreference(const std::string &key, const std::string &user, const std::string &domain,
                       const platform::Value &value);
    bool deletePreference(const std::string &key, const std::string &user, const std::string &domain);
};

class OTATask {
public:
    OTATask(platform::Data blob, std::string taskId, int32_t type, std::optional<std::string> digest);

    int32_t taskType() const { return type_; }
    const std::string &taskId() const { return taskId_; }
    const platform::Data &rawBlob() const { return blob_; }
    bool isValid() const { return valid_; }
    const std::optional<platform::Value> &verifiedTask() const { return verified_; }

    bool install();
    bool defer();

    static std::optional<std::string> descriptionForTaskType(int32_t type);
    static std::string getTaskPathForType(int32_t type);
    static std::string taskIdPathForTaskType(int32_t type);
    static std::string taskIdForInstalledTaskOfType(int32_t type);
    static bool uninstallTaskOfType(int32_t type);
    static bool taskConfigStructureIsValid(const platform::Value *entries);
    // The "ConfigurationContent" of the first configuration that matches this device, or none.
    static std::optional<platform::Value> findFirstMatchingConfig(const platform::Value &configurations);

private:
    void verifyUnsignedBlob();
    bool taskPlistStructureIsValid(const platform::Value &body);
    bool writeTaskingId();

    int32_t type_;
    std::string taskId_;
    std::optional<std::string> digest_;
    platform::Data blob_;
    std::optional<platform::Value> verified_;
    bool valid_ = false;
    OTATaskingAgentConnection &agent_;
};

} // namespace ferrimond
