/*
 * Converts sync options to and from a keyed archive, both as a coded value for calls and as bytes.
 * Encoding leaves out unset optionals. Decoding insists on the class name but is lenient about
 * fields, falling back to defaults for those missing or of the wrong kind.
 */
#include <Concordel/sync_options.h>

#include <foundation/keyed_archive.h>

platform::Value CNYSyncOptions::encoded() const {
    using platform::Value;
    Value::Dictionary fields{{"dryRun", dryRun}, {"terminationJobCount", terminationJobCount}};
    if (activityInfoDirectory)
        fields["activityInfoDirectory"] = *activityInfoDirectory;
    if (jobs) {
        Value::Array labels(jobs->begin(), jobs->end());
        fields["jobs"] = Value(std::move(labels));
    }
    if (testInputs)
        fields["testInputs"] = Value(*testInputs);
    if (testInput)
        fields["testInput"] = *testInput;
    return platform::archive::codedObject(kClassName, std::move(fields));
}

std::optional<CNYSyncOptions> CNYSyncOptions::decode(const platform::Value &coded) {
    const std::string *name = platform::archive::className(coded);
    if (!name || *name != kClassName)
        return std::nullopt;
    CNYSyncOptions options;
    if (const std::string *folder = coded["activityInfoDirectory"].asText())
        options.activityInfoDirectory = *folder;
    // An empty array still creates the list, so "no jobs named" stays distinct from "jobs not
    // given". Labels that are not text are dropped: ["maps", 3] becomes just "maps".
    if (const auto *labels = coded["jobs"].asArray()) {
        options.jobs.emplace();
        for (const auto &label : *labels)
            if (label.asText())
                options.jobs->push_back(*label.asText());
    }
    options.dryRun = coded["dryRun"].asBool().value_or(false);
    if (const auto *inputs = coded["testInputs"].asArray())
        options.testInputs = *inputs;
    // Looked up with find because this input may be a value of any kind; the key's presence
    // decides whether it is set.
    if (const platform::Value *input = coded.find("testInput"))
        options.testInput = *input;
    // Without a count, the constant meaning no limit on jobs applies.
    options.terminationJobCount = coded["terminationJobCount"].asInt64().value_or(kCNYNoTerminationJobCount);
    return options;
}

platform::Result<platform::Data> CNYSyncOptions::archive() const {
    return platform::archive::archive(encoded());
}

// Bytes that do not unarchive return the archive's own error, while an object that decode refuses
// gives the corrupt-data error.
platform::Result<CNYSyncOptions> CNYSyncOptions::unarchive(const platform::Data &bytes) {
    auto coded = platform::archive::unarchive(bytes, {kClassName, {"array", "dictionary"}});
    if (!coded.ok())
        return coded.error();
    auto options = decode(*coded);
    if (!options)
        return platform::Error(platform::kGeneralErrorDomain, platform::kCoderReadCorruptError);
    return *options;
}
