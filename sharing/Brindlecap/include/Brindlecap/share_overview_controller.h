// The sharing screen: what it shows for the document's share in each of its four states (preparing,
// first sharing, shared, failed), the permission table's sections, the title that fits or splits,
// the error texts, and the user's actions, each handed to its delegate (the view service's root).
//
// Invariants: runs on the main thread only; the delegate's completions arrive there. While an error
// is set the title texts are left alone (the error header stays) and the table has no sections. The
// spinner is on from each user action until its completion.
#pragma once

#include <Brindlecap/activity_view_controller.h>
#include <Brindlecap/share_table_data_source.h>
#include <Nimbrel/share.h>
#include <Panelry/graphics.h>
#include <foundation/error.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Brindlecap {

class _UIShareOverviewController;

using ShareResultCompletion = std::function<void(Nimbrel::NMQShareRef, std::optional<platform::Error>)>;
using ShareURLCompletion = std::function<void(std::optional<std::string>, std::optional<platform::Error>)>;

class _UIShareOverviewControllerDelegate {
public:
    virtual ~_UIShareOverviewControllerDelegate() = default;
    virtual void shareViewControllerSaveShare(_UIShareOverviewController &screen,
                                              ShareResultCompletion done) = 0;
    virtual void shareViewControllerCopyShareURL(_UIShareOverviewController &screen,
                                                 ShareURLCompletion done) = 0;
    virtual void shareViewControllerStopSharing(_UIShareOverviewController &screen) = 0;
    virtual void shareViewControllerDismiss(_UIShareOverviewController &screen) = 0;
    virtual void shareViewControllerPerformAuxiliaryAction(_UIShareOverviewController &screen,
                                                           std::function<void()> done) = 0;
    virtual void shareViewControllerPerformHeaderAction(_UIShareOverviewController &screen,
                                                        std::function<void()> done) = 0;
    virtual bool shareViewControllerInCollaborationMode(_UIShareOverviewController &screen) = 0;
    virtual std::optional<std::string> shareViewControllerSubtitle(_UIShareOverviewController &screen) = 0;
    virtual std::optional<std::string>
    shareViewControllerHeaderActionTitle(_UIShareOverviewController &screen) = 0;
    virtual bool shareViewControllerIsInitialShare(_UIShareOverviewController &screen) = 0;
    virtual Panelry::ImageRef shareViewControllerThumbnail(_UIShareOverviewController &screen) = 0;
    virtual std::optional<std::string> shareViewControllerAppName(_UIShareOverviewController &screen) = 0;
};

enum class ShareScreenState { Preparing, FirstSharing, Shared, Failed };

enum class ShareItemKind { Radio, Link, Action };

struct ShareItem {
    ShareItemKind kind = ShareItemKind::Action;
    std::string title;
    std::string key;    // radio items
    int64_t value = 0;  // radio items
    std::string action; // action items
    bool centered = false;
    bool destructive = false;
    bool enabled = true;
    bool operator==(const ShareItem &) const = default;
};

struct ShareSection {
    std::string title;
    double headerHeight = 0;
    double footerHeight = 0;
    std::string footer;
    std::vector<ShareItem> items;
};

struct ShareAlert {
    std::string title;
    std::string message;
    std::string actionTitle;
};

// The screen is its table's target: the registry of the keys and actions its rows name.
class _UIShareOverviewController : public _UIShareTableTarget {
public:
    explicit _UIShareOverviewController(_UIShareOverviewControllerDelegate *delegate);

    // Geometry the layout would give: the view's width and the title label's width.
    void setViewWidth(double width) { viewWidth_ = width; }
    void setTitleLabelWidth(double width) { titleLabelWidth_ = width; }

    void viewWillAppear();
    // The image view shows the delegate's thumbnail.
    void updateThumbnail();
    const Panelry::ImageRef &thumbnail() const { return thumbnail_; }
    void viewDidLayoutSubviews() { updateTitleText(); }

    Nimbrel::NMQShareRef share() const { return share_; }
    void setShare(Nimbrel::NMQShareRef share);
    const std::optional<std::string> &itemName() const { return itemName_; }
    void setItemName(std::optional<std::string> name);
    void setAuxiliaryActionTitle(std::optional<std::string> title) {
        auxiliaryActionTitle_ = std::move(title);
    }
    void setMailSubject(std::optional<std::string> text) { mailSubject_ = std::move(text); }
    void setMailTemplate(std::optional<std::string> text) { mailTemplate_ = std::move(text); }
    void setMessageTemplate(std::optional<std::string> text) { messageTemplate_ = std::move(text); }
    void presentError(const platform::Error &error);

    int64_t accessType() const;
    void setAccessType(int64_t value);
    void sendBrindlecap();
    void stopSharing();
    void performAuxiliaryAction();
    void headerActionButton();
    void dismissPressed();
    // The root's answer to a stop-sharing save that failed: the permission goes back, the spinner
    // stops, the error shows.
    void stopSharingDidFail(int64_t previousPermission, const platform::Error &error);
    // The sections in the data source's dictionary format.
    platform::Value sectionDictionaries() const;
    // The table and its data source, made on first appearance (nullptr before).
    const std::shared_ptr<Panelry::TableView> &selectionTable() const { return selectionTable_; }
    const std::shared_ptr<_UIShareTableStaticDataSource> &staticTableDataSource() const {
        return staticTableDataSource_;
    }
    // A person's tap on the row titled `title`; false when there is none or it does not highlight.
    bool tapRowTitled(const std::string &title);

    // _UIShareTableTarget: "accessType"; "performAuxiliaryAction:", "stopSharing:",
    // "toggleAnyoneCanView:".
    platform::Value valueForKey(const std::string &key) override;
    bool setValueForKey(const std::string &key, const platform::Value &value) override;
    bool performAction(const std::string &name, Panelry::View &sender) override;
    // The alert's only action (it closes the screen).
    void chooseAlertAction();

    ShareScreenState state() const;
    std::vector<ShareSection> sections() const;

    // What the screen shows.
    const std::string &titleText() const { return titleText_; }
    int titleLines() const { return titleLines_; }
    const std::string &titleOverflowText() const { return overflowText_; }
    const std::string &detailText() const { return detailText_; }
    const std::string &navigationTitle() const { return navigationTitle_; }
    const std::string &closeButtonTitle() const { return closeButtonTitle_; }
    const std::optional<std::string> &shareButtonTitle() const { return shareButtonTitle_; }
    const std::optional<std::string> &headerActionButtonTitle() const { return headerActionTitle_; }
    bool headerActionButtonHidden() const { return headerActionHidden_; }
    const std::string &shareURLText() const { return shareURLText_; }
    bool spinnerShowing() const { return spinner_; }
    const std::optional<ShareAlert> &alert() const { return alert_; }
    // The invitation sheet presented after a successful invitation save and link fetch.
    const std::shared_ptr<_UIBrindlecapActivityViewController> &presentedActivity() const {
        return activity_;
    }
    const std::optional<platform::Error> &error() const { return error_; }

private:
    bool initialSharing() const;
    void setError(const platform::Error &error);
    void updateForSharingState();
    void updateTitleText();
    void updateCloseButton();
    void updateShareBarButtonItem();
    void fetchShareURL();
    void finishInvitation(Nimbrel::NMQShareRef saved, std::optional<platform::Error> error);
    void reloadTable();
    void deselectSelectedRow();

    _UIShareOverviewControllerDelegate *delegate_;
    double viewWidth_ = 375;
    double titleLabelWidth_ = 240;
    bool initialSetupDone_ = false;
    Nimbrel::NMQShareRef share_;
    std::optional<std::string> itemName_;
    std::optional<std::string> auxiliaryActionTitle_;
    std::optional<std::string> mailSubject_, mailTemplate_, messageTemplate_;
    std::optional<std::string> shareURL_;
    std::string shareURLText_;
    std::optional<platform::Error> error_;
    std::string titleText_;
    int titleLines_ = 2;
    std::string overflowText_;
    std::string detailText_;
    std::string navigationTitle_;
    std::string closeButtonTitle_;
    std::optional<std::string> shareButtonTitle_;
    std::optional<std::string> headerActionTitle_;
    bool headerActionHidden_ = false;
    bool spinner_ = false;
    std::optional<ShareAlert> alert_;
    std::shared_ptr<_UIBrindlecapActivityViewController> activity_;
    Panelry::ImageRef thumbnail_;
    std::shared_ptr<Panelry::TableView> selectionTable_;
    std::shared_ptr<_UIShareTableStaticDataSource> staticTableDataSource_;
};

} // namespace Brindlecap
