// OTATask: verification, installation with rollback, deferral, removal and the identifier file.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/ota_task.h>

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/plist.h>

using platform::Value;

namespace ferrimond {

namespace {

// Task bodies and identifier files live below this path, so changing it hides the tasks that are
// already installed.
std::string baseFolder() { return platform::files::libraryFolder() + "/OTALogging"; }

// Creates the base folder and TaskBlobs in two steps so that the log names the one that failed.
// Both install and writeTaskingId call it before writing, and they write nothing when it returns
// false.
bool ensureTaskFolder() {
    const std::string base = baseFolder();
    if (auto made = platform::files::createFolder(base, true); !made.ok()) {
        logf(kError, "Failed to create base OTALogging directory at '%@': %@", base, made.error());
        return false;
    }
    const std::string tasks = base + "/TaskBlobs";
    if (auto made = platform::files::createFolder(tasks, true); !made.ok()) {
        logf(kError, "Failed to create task storage directory '%@' with error %@", tasks, made.error());
        return false;
    }
    return true;
}

platform::Data bytesOf(const std::string &text) { return platform::Data(text.begin(), text.end()); }

} // namespace

// The fields must be set before verifyUnsignedBlob runs, since it reads the type, identifier,
// digest and body. A rejected task is still constructed, so callers have to ask isValid() before
// defer() or install().
OTATask::OTATask(platform::Data blob, std::string taskId, int32_t type, std::optional<std::string> digest)
    : type_(type), taskId_(std::move(taskId)), digest_(std::move(digest)), blob_(std::move(blob)),
      agent_(OTATaskingAgentConnection::sharedConnection()) {
    verifyUnsignedBlob();
}

// These names become file names: "kov" gives TaskBlobs/kov.plist and TaskBlobs/kov.id, so renaming
// one orphans files already on disk. Any other type yields nullopt, which the path builders turn
// into "unknown".
std::optional<std::string> OTATask::descriptionForTaskType(int32_t type) {
    switch (type) {
    case kTaskTypeNone:
        return "none";
    case kTaskTypeDa2:
        return "da2";
    case kTaskTypeKov:
        return "kov";
    default:
        return std::nullopt;
    }
}

std::string OTATask::getTaskPathForType(int32_t type) {
    return baseFolder() + "/TaskBlobs/" + descriptionForTaskType(type).value_or("unknown") + ".plist";
}

std::string OTATask::taskIdPathForTaskType(int32_t type) {
    return baseFolder() + "/TaskBlobs/" + descriptionForTaskType(type).value_or("unknown") + ".id";
}

// An identifier file that cannot be read gives "-1", the same value that stands for no task, so
// callers need no separate error case. The bytes are returned as they are, without trimming.
std::string OTATask::taskIdForInstalledTaskOfType(int32_t type) {
    auto bytes = platform::files::readFile(taskIdPathForTaskType(type));
    if (!bytes.ok())
        return "-1";
    return std::string(bytes->begin(), bytes->end());
}

// valid_ starts false and is raised in two cases: an empty body with identifier "-1", which is a
// removal request, and a body that passes the structure check. Only the second can fill verified_.
void OTATask::verifyUnsignedBlob() {
    valid_ = false;
    if (blob_.empty()) {
        if (taskId_ == "-1")
            valid_ = true;
        else
            logf(kWarning, "Got an empty task body with ID '%@', treating as invalid", taskId_);
        return;
    }
    logf(kInfo, "Verifying task with taskId %@", taskId_);
    // Owner-only, and a link planted at the copy's path is replaced, never written through.
    (void)platform::files::writeAtomically(platform::format("/tmp/tasking.%i.dat", type_), blob_, 0600);
    if (!digest_) {
        logf(kError, "%s", "Task digest not set, marking as invalid");
        return;
    }
    auto body = platform::plist::readValue(blob_);
    if (body.ok() && taskPlistStructureIsValid(*body)) {
        valid_ = true;
        return;
    }
    logf(kError, "Task is payload is not a valid plist, marking as invalid: %@",
         body.ok() ? std::string("structure") : body.error().description());
}

bool OTATask::taskPlistStructureIsValid(const Value &body) {
    if (!body.isDictionary() || !body["PayloadContent"].isArray())
        return false;
    // The entries are normally PayloadContent itself. For "TaskingConfigurations" the result of
    // findFirstMatchingConfig takes its place, and that result may be absent.
    std::optional<Value> entries = body["PayloadContent"];
    if (body["PayloadType"].textOr() == "TaskingConfigurations")
        entries = findFirstMatchingConfig(body["PayloadContent"]);
    if (!taskConfigStructureIsValid(entries ? &*entries : nullptr))
        return false;
    // Stored only after the check has passed, because install() dereferences User, Domain and Key
    // without testing them again.
    verified_ = entries;
    return true;
}

// A null pointer means that no configuration was selected and counts as valid, while a value that
// is not an array does not. One bad entry rejects the whole list, so install() does not start on a
// partly malformed one.
bool OTATask::taskConfigStructureIsValid(const Value *entries) {
    if (!entries)
        return true;
    const auto *list = entries->asArray();
    if (!list)
        return false;
    auto nonEmpty = [](const Value &v) { return v.isText() && !v.asText()->empty(); };
    for (const auto &entry : *list) {
        if (!entry.isDictionary()) {
            logf(kError, "%s", "Invalid PayloadContent entry - expected dictionary");
            return false;
        }
        if (!nonEmpty(entry["User"])) {
            logf(kError, "%s", "Missing or invalid 'User' key");
            return false;
        }
        if (!nonEmpty(entry["Domain"])) {
            logf(kError, "%s", "Missing or invalid 'Domain' key");
            return false;
        }
        const std::string user = *entry["User"].asText();
        const std::string domain = *entry["Domain"].asText();
        if (!nonEmpty(entry["Key"])) {
            logf(kError, "Missing or invalid 'Key' key for %@ / %@", user, domain);
            return false;
        }
        // Only the presence of Value is required, whatever its type, since install() hands it to
        // setPreference unchanged.
        if (!entry.contains("Value")) {
            logf(kError, "Missing 'Value' key for %@ / %@ / %@", user, domain, *entry["Key"].asText());
            return false;
        }
    }
    return true;
}

// Identifier "-1" is recorded by the absence of the file, which taskIdForInstalledTaskOfType reads
// back as "-1". The removal result is ignored because there may be no file to remove.
bool OTATask::writeTaskingId() {
    const std::string path = taskIdPathForTaskType(type_);
    if (taskId_ == "-1") {
        (void)platform::files::removeItem(path);
        return true;
    }
    if (!ensureTaskFolder())
        return false;
    if (auto written = platform::files::writeAtomically(path, bytesOf(taskId_)); !written.ok()) {
        logf(kError, "Could not write task id to file: %@", written.error());
        return false;
    }
    return true;
}

// Works from the plist that install() saved: it deletes the preferences listed there, then the
// plist and the identifier file. When neither file exists there is nothing to do and the call
// succeeds.
bool OTATask::uninstallTaskOfType(int32_t type) {
    const std::string plistPath = getTaskPathForType(type);
    const std::string idPath = taskIdPathForTaskType(type);
    bool result = true;
    if (auto bytes = platform::files::readFile(plistPath); bytes.ok()) {
        auto entries = platform::plist::readValue(*bytes);
        const Value::Array empty;
        const Value::Array *list = entries.ok() && entries->asArray() ? entries->asArray() : &empty;
        // Each well-formed entry is deleted; a malformed one cannot keep the others set for ever.
        for (const auto &entry : *list) {
            const Value *one = &entry;
            // The checker takes a list, so each entry is wrapped in an array of one and judged on
            // its own.
            Value single = Value::array({entry});
            if (!entry.isDictionary() || !taskConfigStructureIsValid(&single)) {
                logf(kError, "Cannot remove malformed tasking entry: %@", *one);
                continue;
            }
            const std::string key = *entry["Key"].asText();
            const std::string domain = *entry["Domain"].asText();
            if (!OTATaskingAgentConnection::sharedConnection().deletePreference(key, *entry["User"].asText(),
                                                                                domain)) {
                logf(kError, "Could not delete preference for domain,key: %@, %@", domain, key);
                result = false;
            }
        }
        // Returning before the files are removed keeps the plist, so a later call can still find
        // the preferences that were not deleted.
        if (!result)
            return false;
    }
    for (const auto &path : {plistPath, idPath}) {
        if (!platform::files::exists(path))
            continue;
        if (auto removed = platform::files::removeItem(path); !removed.ok()) {
            logf(kError, "Couldn't delete file for task type %@ at %@: %@",
                 descriptionForTaskType(type).value_or("unknown"), path, removed.error());
            result = false;
        }
    }
    return result;
}

// The old task goes first, so that its preferences cannot outlive it when the new list omits them.
// An empty body leaves verified_ unset, so a removal returns false at the second check, after the
// uninstall has run.
bool OTATask::install() {
    if (!uninstallTaskOfType(type_))
        return false;
    if (!verified_ || !verified_->asArray())
        return false;
    const std::string description = descriptionForTaskType(type_).value_or("unknown");
    // Holds the entries applied so far, both to undo them on failure and to save them for
    // uninstallTaskOfType. If the third of five fails, the first two are deleted and the last two
    // are not tried.
    Value::Array set;
    for (const auto &entry : *verified_->asArray()) {
        const std::string user = *entry["User"].asText();
        const std::string domain = *entry["Domain"].asText();
        const std::string key = *entry["Key"].asText();
        logf(kDebug, "writing %@@%@:%@=%@", user, domain, key, entry["Value"]);
        if (!agent_.setPreference(key, user, domain, entry["Value"])) {
            for (const auto &done : set)
                (void)agent_.deletePreference(*done["Key"].asText(), *done["User"].asText(),
                                              *done["Domain"].asText());
            logf(kError, "Applying %@ task failed.", description);
            return false;
        }
        set.push_back(entry);
    }
    auto bytes = platform::plist::write(Value(set), platform::plist::Format::XML);
    // The write is tried only when serialisation and folder creation both succeed. Otherwise the
    // status carries the serialisation error, or EIO for the folder, so that one branch below can
    // log any of them.
    platform::Status written =
        bytes.ok() && ensureTaskFolder()
            ? platform::files::writeAtomically(getTaskPathForType(type_), *bytes)
            : platform::Status(bytes.ok() ? platform::Error::posix(EIO, "task folder") : bytes.error());
    if (written.ok())
        logf(kInfo, "%@ task successfully applied.", description);
    else
        logf(kError, "Could not write task blob to file: %@", written.error());
    return writeTaskingId();
}

// Sets none of the task's own preferences; it saves digest, identifier and entries together as one
// "ScheduledTasking" preference. A removal is saved with an empty payload array. The identifier
// file is updated at once as well.
bool OTATask::defer() {
    const std::string description = descriptionForTaskType(type_).value_or("unknown");
    Value scheduled = Value::dictionary({{"TaskingDigest", digest_.value_or("")},
                                         {"TaskingID", taskId_},
                                         {"TaskingPayload", verified_ ? *verified_ : Value::array()}});
    if (!agent_.setPreference("ScheduledTasking", "mobile", kOTADomain, scheduled)) {
        logf(kError, "deferring %@ task failed.", description);
        return false;
    }
    logf(kInfo, "Saved %@ tasking for deferred installation.", description);
    (void)writeTaskingId();
    return true;
}

} // namespace ferrimond
