// The extension context of a view extension: the host's request (input items with their user info)
// and its end: completed with result items, whose attachments are named item providers, or
// cancelled with an error or none.
//
// Wire over a view-service connection (ModulorViewServiceMain's host and service calls):
// - host → service "_beginRequestWithExtensionItems:" {"items": [item...]}
// - service → host "_completeRequestReturningItems:" {"items": [item...]}; the host answers with
//   "_completeRequestReturningItemsDidFinish:" {"expired": bool}
// - service → host "_cancelRequestWithError:" {"error": {"domain", "code", "description"}} or {}
// An item is {"userInfo": value, "attachments": [{"typeIdentifier", "name", "item"}]}.
//
// Invariants: a request ends at most once (a second complete or cancel is ignored); the completion
// of a complete runs once, on the main queue, with the host's expired flag.
#pragma once

#include <Panelry/remote_view_controller.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *kModulorPlainTextTypeIdentifier = "public.plain-text";
inline constexpr const char *kModulorBeginRequestCall = "_beginRequestWithExtensionItems:";
inline constexpr const char *kModulorCompleteRequestCall = "_completeRequestReturningItems:";
inline constexpr const char *kModulorCompleteRequestDidFinishCall =
    "_completeRequestReturningItemsDidFinish:";
inline constexpr const char *kModulorCancelRequestCall = "_cancelRequestWithError:";

struct ModulorItemProvider {
    std::string typeIdentifier;
    std::string name; // the suggested name
    platform::Value item;
    static ModulorItemProvider plainText(std::string name, std::string text) {
        return {kModulorPlainTextTypeIdentifier, std::move(name), platform::Value(std::move(text))};
    }
};

struct ModulorExtensionItem {
    platform::Value userInfo = platform::Value::dictionary();
    std::vector<ModulorItemProvider> attachments;

    platform::Value toValue() const;
    // None for a value that is no item (no dictionary, attachments of the wrong kind).
    static std::optional<ModulorExtensionItem> fromValue(const platform::Value &value);
};

platform::Value ModulorItemsToValue(const std::vector<ModulorExtensionItem> &items);
// The items of {"items": [...]}; none when any of them is no item.
std::optional<std::vector<ModulorExtensionItem>> ModulorItemsFromValue(const platform::Value &arguments);
platform::Value ModulorErrorToValue(const std::optional<platform::Error> &error);
std::optional<platform::Error> ModulorErrorFromValue(const platform::Value &arguments);

class ModulorExtensionContext {
public:
    virtual ~ModulorExtensionContext() = default;
    virtual const std::vector<ModulorExtensionItem> &inputItems() const = 0;
    virtual void completeRequestReturningItems(std::vector<ModulorExtensionItem> items,
                                               std::function<void(bool expired)> completion) = 0;
    virtual void cancelRequestWithError(const std::optional<platform::Error> &error) = 0;
};

// In process, for tests: records how the request ended; the completion runs on the main queue with
// the expired flag the test set.
class ModulorLocalExtensionContext : public ModulorExtensionContext {
public:
    struct End {
        bool completed = false;
        std::vector<ModulorExtensionItem> items;
        std::optional<platform::Error> error;
    };
    explicit ModulorLocalExtensionContext(std::vector<ModulorExtensionItem> inputItems, bool expired = false)
        : inputItems_(std::move(inputItems)), expired_(expired) {}
    const std::vector<ModulorExtensionItem> &inputItems() const override { return inputItems_; }
    void completeRequestReturningItems(std::vector<ModulorExtensionItem> items,
                                       std::function<void(bool expired)> completion) override;
    void cancelRequestWithError(const std::optional<platform::Error> &error) override;
    // Every end asked for, the ignored ones included (a flow ends once: the test checks one).
    const std::vector<End> &ends() const { return ends_; }

private:
    std::vector<ModulorExtensionItem> inputItems_;
    bool expired_;
    std::vector<End> ends_;
};

// Over a view-service connection: the request's items came with the host's begin call; its end
// goes back through the host proxy.
class ModulorRemoteExtensionContext : public ModulorExtensionContext {
public:
    ModulorRemoteExtensionContext(std::shared_ptr<Panelry::RemoteHostProxy> host,
                                  std::vector<ModulorExtensionItem> inputItems)
        : host_(std::move(host)), inputItems_(std::move(inputItems)) {}
    const std::vector<ModulorExtensionItem> &inputItems() const override { return inputItems_; }
    void completeRequestReturningItems(std::vector<ModulorExtensionItem> items,
                                       std::function<void(bool expired)> completion) override;
    void cancelRequestWithError(const std::optional<platform::Error> &error) override;
    // The host's answer to a complete; false for any other call.
    bool handleHostCall(const std::string &operation, const platform::Value &arguments);

private:
    std::shared_ptr<Panelry::RemoteHostProxy> host_;
    std::vector<ModulorExtensionItem> inputItems_;
    bool ended_ = false;
    std::function<void(bool)> completion_;
};
