// Requests and replies between a host and an extension program, every field's kind checked.
#include <Sondex/wire.h>

#include <array>
#include <cmath>

using platform::Error;
using platform::Result;
using platform::Value;

namespace SDQWire {

namespace {

// Turns requests, items and extension information into platform values and back. A request carries
// an operation name, looked up in this table in both directions, and perhaps parameters; a reply
// carries items, a value or an error text. The encoders trust their typed input, while the
// decoders check the kind of each field they use and return an error at the first mismatch.
// Replies are unpacked through answer, which deals with an error reply before the wanted field is
// sought.
constexpr std::array<std::pair<Operation, const char *>, 8> kOperations{{
    {Operation::Info, "info"},
    {Operation::IsLoggingEnabled, "isLoggingEnabled"},
    {Operation::CanEnableLogging, "canEnableLogging"},
    {Operation::EnableLogging, "enableLogging"},
    {Operation::DisableLogging, "disableLogging"},
    {Operation::AttachmentList, "attachmentList"},
    {Operation::AttachmentsWithParams, "attachmentsWithParams"},
    {Operation::Attached, "attached"},
}};

Error malformed(const std::string &why) {
    return Error::make(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError,
                       "malformed extension message: " + why);
}

// Missing dates are left out of the entry instead of being sent as empty values; optionalDate
// reads an absent key back as no date.
Value encodeItem(const SDQAttachmentItem &item) {
    Value::Dictionary entry{{kPathKey, Value(item.devicePath())},
                            {kDeleteOnAttachKey, Value(item.deleteOnAttach)}};
    if (item.modificationDate)
        entry.insert_or_assign(kModificationDateKey, Value(*item.modificationDate));
    if (item.creationDate)
        entry.insert_or_assign(kCreationDateKey, Value(*item.creationDate));
    return Value(std::move(entry));
}

Result<std::string> checkedPath(const Value &entry, const char *key) {
    const std::string *path = entry[key].asText();
    if (!path)
        return malformed(std::string("no \"") + key + "\" text");
    // The root alone is refused too. The same check serves item paths and group roots, so a group
    // rooted at "/" does not decode.
    if (!SDQIsNormalisedAbsolutePath(*path) || *path == "/")
        return malformed("path not absolute and normalised: " + *path);
    return *path;
}

Result<std::optional<platform::Date>> optionalDate(const Value &entry, const char *key) {
    const Value *v = entry.find(key);
    // An absent date is a success without a value; a key that is present but holds something else
    // is an error.
    if (!v)
        return std::optional<platform::Date>();
    // An infinite or NaN date is refused here, before later code can compare or format it.
    if (!v->isDate() || !std::isfinite(v->asDate()->secondsSinceReferenceDate))
        return malformed(std::string("\"") + key + "\" is no date");
    return v->asDate();
}

Result<SDQAttachmentItemRef> decodeItem(const Value &entry) {
    if (!entry.isDictionary())
        return malformed("an item is no dictionary");
    PLATFORM_TRY_ASSIGN(std::string path, checkedPath(entry, kPathKey));
    auto item = std::make_shared<SDQAttachmentItem>(platform::URL::fileURL(path));
    PLATFORM_TRY_ASSIGN(item->modificationDate, optionalDate(entry, kModificationDateKey));
    PLATFORM_TRY_ASSIGN(item->creationDate, optionalDate(entry, kCreationDateKey));
    // Without the key the item keeps the default of its type; a flag of another kind is an error
    // and is not converted.
    if (const Value *flag = entry.find(kDeleteOnAttachKey)) {
        if (!flag->isBoolean())
            return malformed("\"deleteOnAttach\" is no boolean");
        item->deleteOnAttach = *flag->asBool();
    }
    return item;
}

// Appends the entries to out in order, with the items of a group in the group's place. An item, a
// group of two and another item become four items. On an error, out may already hold some of them,
// so the caller must discard it.
platform::Status appendItems(const Value::Array &entries, bool insideGroup,
                             std::vector<SDQAttachmentItemRef> &out) {
    for (const Value &entry : entries) {
        // out is shared with the call for a group's items, so the limit covers the whole reply and
        // not each group. Once it is reached, any further entry fails, even an empty group.
        if (out.size() >= kMaximumItems)
            return malformed("more than " + std::to_string(kMaximumItems) + " items");
        if (entry.contains(kGroupKey)) {
            // Refusing nested groups also bounds the recursion to one level, whatever the sender
            // builds.
            if (insideGroup)
                return malformed("a group inside a group");
            if (!entry[kGroupKey].isText())
                return malformed("a group's name is no text");
            // The root is only checked here; neither it nor the group's name goes into the flat
            // result.
            if (auto root = checkedPath(entry, kRootKey); !root.ok())
                return root.error();
            const Value::Array *items = entry[kItemsKey].asArray();
            if (!items)
                return malformed("a group without items");
            PLATFORM_TRY(appendItems(*items, true, out));
            continue;
        }
        PLATFORM_TRY_ASSIGN(SDQAttachmentItemRef item, decodeItem(entry));
        out.push_back(std::move(item));
    }
    return {};
}

// Finds the wanted field of a reply. The pointer refers into reply, which must outlive it.
Result<const Value *> answer(const Value &reply, const char *key) {
    if (!reply.isDictionary())
        return malformed("a reply is no dictionary");
    // An error text wins even if the wanted key is there as well.
    if (const std::string *error = reply[kErrorKey].asText())
        return Error::make(platform::kGeneralErrorDomain, platform::kFileWriteUnknownError,
                           "the extension answered an error: " + *error);
    const Value *v = reply.find(key);
    if (!v)
        return malformed(std::string("a reply without \"") + key + "\"");
    return v;
}

} // namespace

const char *operationName(Operation operation) {
    for (const auto &[op, name] : kOperations)
        if (op == operation)
            return name;
    // Reached only for a value outside the table, so the caller still gets a valid string and not
    // null. A new operation must be added to the table, or it would be sent as "info".
    return "info";
}

// The name must match exactly, letter case included.
std::optional<Operation> operationNamed(std::string_view name) {
    for (const auto &[op, text] : kOperations)
        if (name == text)
            return op;
    return std::nullopt;
}

Result<Request> decodeRequest(const Value &body) {
    if (!body.isDictionary())
        return malformed("a request is no dictionary");
    const std::string *name = body[kOperationKey].asText();
    if (!name)
        return malformed("a request without \"operation\" text");
    auto operation = operationNamed(*name);
    if (!operation)
        return malformed("unknown operation " + *name);
    Request request;
    request.operation = *operation;
    // Parameters are optional for every operation, but if present they must be a dictionary.
    // Without them the request keeps its default value.
    if (const Value *parameters = body.find(kParametersKey)) {
        if (!parameters->isDictionary())
            return malformed("\"parameters\" is no dictionary");
        request.parameters = *parameters;
    }
    return request;
}

Value encodeRequest(Operation operation, Value parameters) {
    Value::Dictionary body{{kOperationKey, Value(operationName(operation))}};
    // For other operations the given parameters are dropped silently.
    if (operation == Operation::AttachmentsWithParams)
        body.insert_or_assign(kParametersKey, std::move(parameters));
    return Value(std::move(body));
}

// Groups stay nested on the wire and are flattened only by decodeItems. An entry that is neither
// item nor group is left out, and so is an empty slot inside a group.
Value encodeItems(const SDQAttachmentArray &entries) {
    Value::Array out;
    for (const auto &entry : entries) {
        if (entry.item()) {
            out.push_back(encodeItem(*entry.item()));
        } else if (entry.group()) {
            Value::Array items;
            for (const auto &item : entry.group()->items())
                if (item)
                    items.push_back(encodeItem(*item));
            out.push_back(Value::dictionary({{kGroupKey, Value(entry.group()->name())},
                                             {kRootKey, Value(entry.group()->rootURL().path())},
                                             {kItemsKey, Value(std::move(items))}}));
        }
    }
    return Value::dictionary({{kItemsKey, Value(std::move(out))}});
}

// Success and failure replies differ by their key, and answer on the receiving side relies on that
// to tell them apart.
Value encodeValue(Value value) { return Value::dictionary({{kValueKey, std::move(value)}}); }
Value encodeError(std::string text) { return Value::dictionary({{kErrorKey, Value(std::move(text))}}); }

// The flags sit in a dictionary of their own under the value key, so decodeInfo can go through
// decodeValue like any other plain answer.
Value encodeInfo(const ExtensionInfo &info) {
    return encodeValue(
        Value::dictionary({{kLoggingConsentKey, Value(info.loggingConsent)},
                           {kAllowUserAttachmentSelectionKey, Value(info.allowUserAttachmentSelection)},
                           {kCanGenerateNewAttachmentKey, Value(info.canGenerateNewAttachment)}}));
}

Result<std::vector<SDQAttachmentItemRef>> decodeItems(const Value &reply) {
    PLATFORM_TRY_ASSIGN(const Value *items, answer(reply, kItemsKey));
    if (!items->isArray())
        return malformed("\"items\" is no array");
    std::vector<SDQAttachmentItemRef> out;
    // The items are collected in a local list, so when an entry is bad the caller gets the error
    // and no partial list.
    PLATFORM_TRY(appendItems(*items->asArray(), false, out));
    return out;
}

Result<Value> decodeValue(const Value &reply) {
    PLATFORM_TRY_ASSIGN(const Value *value, answer(reply, kValueKey));
    // Returns a copy, so the result does not depend on the reply staying alive.
    return *value;
}

Result<ExtensionInfo> decodeInfo(const Value &reply) {
    PLATFORM_TRY_ASSIGN(Value value, decodeValue(reply));
    ExtensionInfo info;
    // Pairs each key with the address of the field it fills, so one check serves all three. A flag
    // that is not a boolean fails the whole reply; no default is put in its place.
    for (auto [key, field] : {std::pair{kLoggingConsentKey, &info.loggingConsent},
                              std::pair{kAllowUserAttachmentSelectionKey, &info.allowUserAttachmentSelection},
                              std::pair{kCanGenerateNewAttachmentKey, &info.canGenerateNewAttachment}}) {
        auto flag = value[key].asBool();
        if (!value[key].isBoolean() || !flag)
            return malformed(std::string("\"") + key + "\" is no boolean");
        *field = *flag;
    }
    return info;
}

} // namespace SDQWire
