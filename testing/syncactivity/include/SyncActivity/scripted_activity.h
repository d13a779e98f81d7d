// ScriptedActivity: one paired-sync activity's service as a script says. The script is a dictionary
// {"starts": [start, ...], "default": start}; the n-th begin follows starts[n] (past the list:
// "default", or silence). A start is {"steps": [step, ...]}, each step waiting "after" seconds on the
// platform clock (default 0) and then doing one thing:
//   {"progress": number or "nan"}        a progress report
//   {"completeSending": true}            the end of sending
//   {"reply": bool, "error": {"domain", "code"}, "twice": bool}   the begin's answer (twice: again)
//   {"crash": true}                      the process ends at once without answering
// A start without a reply stays silent. Every begin is appended to the record file as one JSON line
// {"start": n, "options": {...}, "testInput": ...}; the record also counts begins across restarts.
//
// Invariants: only peers holding "com.corvane.concordel.scheduler" are served; steps run in order on
// one serial queue; a reply goes to the connection the begin came on.
#pragma once

#include <foundation/append_file.h>
#include <foundation/result.h>
#include <foundation/value.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <dispatch/queue.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace syncactivity {

// Where a service's script and record live in the device root.
std::string scriptPath(const std::string &serviceName);
std::string recordPath(const std::string &serviceName);

class ScriptedActivity : public std::enable_shared_from_this<ScriptedActivity> {
public:
    // Serves `serviceName` following `script`; begins are recorded in `record` (empty: none).
    static platform::Result<std::shared_ptr<ScriptedActivity>>
    start(const std::string &serviceName, platform::Value script, std::string record);
    ~ScriptedActivity();
    // Begins so far, this process's and earlier ones' (read from the record).
    size_t beginCount();
    // The recorded begins, oldest first.
    static std::vector<platform::Value> recorded(const std::string &record);

private:
    ScriptedActivity(platform::Value script, std::string record);
    void accept(const platform::xpc::ConnectionRef &connection);
    void begin(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
               const platform::xpc::Invocation &call);
    void runStep(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
                 const platform::xpc::Invocation &call, const platform::Value::Array &steps, size_t index);

    const platform::Value script_;
    const std::string record_;
    const platform::QueueRef queue_;
    platform::xpc::ListenerRef listener_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections_;
    size_t begins_ = 0;    // recorded
    size_t nextBegin_ = 0; // the index of the next begin
    platform::device::AppendFile recordFile_;
};

} // namespace syncactivity
