// A gathered folder's visible entries, read once when the view loads. A folder row opens a further
// browser; a file row opens the document preview when the file can be previewed.
#pragma once

#include <Glancer/document_interaction.h>

#include <Panelry/table_view_controller.h>

#include <foundation/url.h>

#include <memory>
#include <string>
#include <vector>

class PLRBugFormFileBrowserTableViewController : public Panelry::TableViewController,
                                                 public Glancer::DocumentInteractionControllerDelegate {
public:
    static constexpr const char *kCellIdentifier = "SDQFileCell";
    static std::shared_ptr<PLRBugFormFileBrowserTableViewController> make(platform::URL rootURL);
    explicit PLRBugFormFileBrowserTableViewController(platform::URL rootURL);
    std::string className() const override { return "PLRBugFormFileBrowserTableViewController"; }

    // True when the location's directory resource value can be read and is true.
    static bool isDirectory(const platform::URL &url);

    const platform::URL &rootURL() const { return rootURL_; }
    // Before the view loads (a browser made from the storyboard scene).
    void setRootURL(platform::URL url) { rootURL_ = std::move(url); }
    const std::vector<platform::URL> &directoryList() const { return directoryList_; }

    void viewDidLoad() override;
    int numberOfSections(Panelry::TableView &) override { return 1; }
    int numberOfRows(Panelry::TableView &, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;
    void didSelectRow(Panelry::TableView &tableView, Panelry::IndexPath path) override;

    Panelry::ViewControllerRef documentInteractionControllerViewControllerForPreview(
        Glancer::DocumentInteractionController &controller) override;
    void
    documentInteractionControllerDidEndPreview(Glancer::DocumentInteractionController &controller) override;
    Panelry::Rect
    documentInteractionControllerRectForPreview(Glancer::DocumentInteractionController &controller) override;
    Panelry::ViewRef
    documentInteractionControllerViewForPreview(Glancer::DocumentInteractionController &controller) override;

private:
    std::optional<Panelry::IndexPath>
    annotatedPath(const Glancer::DocumentInteractionController &controller) const;
    platform::URL rootURL_;
    std::vector<platform::URL> directoryList_;
};
