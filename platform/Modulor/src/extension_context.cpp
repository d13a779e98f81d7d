// Extension items on the wire and the two kinds of extension context.
#include <Modulor/extension_context.h>

#include <dispatch/queue.h>

// Converts extension items and errors to plain values and back, and ends requests through the two
// contexts. Reading is strict about an item's structure, so one bad attachment or item rejects the
// whole list, but lenient about missing optional parts. The local context records each end and
// queues the completion itself. The remote one sends the end to the host and holds the completion
// until the host's answer arrives through handleHostCall.
platform::Value ModulorExtensionItem::toValue() const {
    platform::Value attachmentValues = platform::Value::array();
    for (const auto &provider : attachments)
        attachmentValues.append(platform::Value::dictionary(
            {{"typeIdentifier", provider.typeIdentifier}, {"name", provider.name}, {"item", provider.item}}));
    return platform::Value::dictionary({{"userInfo", userInfo}, {"attachments", attachmentValues}});
}

// Both keys may be missing: the item then keeps its empty userInfo dictionary and has no
// attachments. A key that is present with the wrong kind of value rejects the item.
std::optional<ModulorExtensionItem> ModulorExtensionItem::fromValue(const platform::Value &value) {
    if (!value.isDictionary())
        return std::nullopt;
    ModulorExtensionItem item;
    if (const platform::Value *userInfo = value.find("userInfo")) {
        if (!userInfo->isDictionary())
            return std::nullopt;
        item.userInfo = *userInfo;
    }
    if (const platform::Value *attachments = value.find("attachments")) {
        const auto *list = attachments->asArray();
        if (!list)
            return std::nullopt;
        for (const platform::Value &entry : *list) {
            const std::string *type = entry["typeIdentifier"].asText();
            if (!entry.isDictionary() || !type)
                return std::nullopt;
            // Only the type identifier is required. The name falls back to textOr's default and
            // the item value is taken as it is, whatever its kind.
            item.attachments.push_back({*type, entry["name"].textOr(), entry["item"]});
        }
    }
    return item;
}

platform::Value ModulorItemsToValue(const std::vector<ModulorExtensionItem> &items) {
    platform::Value list = platform::Value::array();
    for (const auto &item : items)
        list.append(item.toValue());
    return platform::Value::dictionary({{"items", list}});
}

std::optional<std::vector<ModulorExtensionItem>> ModulorItemsFromValue(const platform::Value &arguments) {
    std::vector<ModulorExtensionItem> items;
    const platform::Value *list = arguments.isDictionary() ? arguments.find("items") : nullptr;
    // A missing list is an empty request, not an error: {} gives no items, while {"items": 5}
    // gives none at all through the check below.
    if (!list)
        return items;
    if (!list->asArray())
        return std::nullopt;
    for (const platform::Value &value : *list->asArray()) {
        auto item = ModulorExtensionItem::fromValue(value);
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

platform::Value ModulorErrorToValue(const std::optional<platform::Error> &error) {
    // The empty dictionary stands for a cancel without an error, and ModulorErrorFromValue reads
    // it back as none.
    if (!error)
        return platform::Value::dictionary();
    return platform::Value::dictionary(
        {{"error", platform::Value::dictionary({{"domain", error->domain()},
                                                {"code", error->code()},
                                                {"description", error->localizedDescription()}})}});
}

std::optional<platform::Error> ModulorErrorFromValue(const platform::Value &arguments) {
    const platform::Value *error = arguments.isDictionary() ? arguments.find("error") : nullptr;
    if (!error || !error->isDictionary())
        return std::nullopt;
    // Once there is an error dictionary the result is always an error, even with fields missing; a
    // missing code becomes 0.
    return platform::Error::make((*error)["domain"].textOr(), (*error)["code"].asInt64().value_or(0),
                                 (*error)["description"].textOr());
}

void ModulorLocalExtensionContext::completeRequestReturningItems(std::vector<ModulorExtensionItem> items,
                                                                 std::function<void(bool)> completion) {
    // Has to be read before the push below, after which the list is never empty. A cancel counts
    // too, so completing after a cancel is recorded but its completion does not run.
    const bool first = ends_.empty();
    ends_.push_back({true, std::move(items), std::nullopt});
    if (first && completion)
        platform::Queue::main()->async(
            [completion = std::move(completion), expired = expired_] { completion(expired); });
}

void ModulorLocalExtensionContext::cancelRequestWithError(const std::optional<platform::Error> &error) {
    ends_.push_back({false, {}, error});
}

void ModulorRemoteExtensionContext::completeRequestReturningItems(std::vector<ModulorExtensionItem> items,
                                                                  std::function<void(bool)> completion) {
    if (ended_)
        return;
    // Marked and stored before sending, so that a second end made during the send is ignored and
    // the host's answer finds its completion in place.
    ended_ = true;
    completion_ = std::move(completion);
    if (host_)
        host_->send(kModulorCompleteRequestCall, ModulorItemsToValue(items));
}

void ModulorRemoteExtensionContext::cancelRequestWithError(const std::optional<platform::Error> &error) {
    if (ended_)
        return;
    ended_ = true;
    if (host_)
        host_->send(kModulorCancelRequestCall, ModulorErrorToValue(error));
}

bool ModulorRemoteExtensionContext::handleHostCall(const std::string &operation,
                                                   const platform::Value &arguments) {
    if (operation != kModulorCompleteRequestDidFinishCall)
        return false;
    // Empties the stored completion before running it, so a repeated answer from the host runs
    // nothing. An answer without a usable flag counts as not expired.
    if (auto completion = std::exchange(completion_, nullptr))
        completion(arguments["expired"].asBool().value_or(false));
    return true;
}
