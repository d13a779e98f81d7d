/*
 * Registers the two list screens with a storyboard as factories. Each time a scene is asked for,
 * its factory makes a new controller, gives it its cell factories and segues, and returns it. A
 * segue's destination is looked up by name only when its own factory is called, so that scene may
 * be registered later.
 */
#include "lists/PLRListScenes.h"

#include "lists/PLRInboxItemCell.h"
#include "lists/PLRInboxItemsViewController.h"
#include "lists/PLROutboxItemCell.h"
#include "lists/PLRProjectListViewController.h"

namespace {

using WeakStoryboard = std::weak_ptr<Panelry::Storyboard>;

// A segue destination made from a scene of the storyboard (held weakly: it owns the factories).
Panelry::ViewController::SceneFactory scene(const WeakStoryboard &weak, std::string identifier) {
    return [weak, identifier]() -> Panelry::ViewControllerRef {
        auto board = weak.lock();
        return board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
    };
}

// A cell made in code has no nib to wake it, so the factory makes that call itself. The identifier
// passed in is ignored, and the cell keeps its class's default.
template <typename Cell> Panelry::TableView::CellFactory wakingCell() {
    return [](const std::string &) {
        auto cell = std::make_shared<Cell>();
        cell->awakeFromNib();
        return cell;
    };
}

Panelry::TableView::CellFactory standardCell(Panelry::TableViewCellStyle style) {
    return [style](const std::string &identifier) {
        return std::make_shared<Panelry::TableViewCell>(style, identifier);
    };
}

} // namespace

void PLRRegisterListScenes(Panelry::Storyboard &storyboard) {
    // If no shared_ptr owns the storyboard, this pointer is empty and the segue destinations come
    // out null.
    const WeakStoryboard weak = storyboard.weak_from_this();
    storyboard.registerScene("PLRProjectList", [weak] {
        auto list = std::make_shared<PLRProjectListViewController>();
        list->prototypeCells().add("InboxCell", standardCell(Panelry::TableViewCellStyle::Value1));
        list->prototypeCells().add("SendFeedbackCell", standardCell(Panelry::TableViewCellStyle::Default));
        list->addSegue("PLRInboxItemsPresentation", Panelry::SegueKind::Show, scene(weak, "PLRInboxItems"));
        list->addSegue("PLRBugFormPresentation", Panelry::SegueKind::Modal, scene(weak, "PLRBugFormStack"));
        list->addSegue("PLRSettingsPresentation", Panelry::SegueKind::Modal, scene(weak, "PLRSettings"));
        list->awakeFromNib();
        return list;
    });
    storyboard.registerScene("PLRInboxItems", [weak] {
        auto list = std::make_shared<PLRInboxItemsViewController>();
        // These two names must match the ones cellForRow asks for, or it cannot get its cells.
        list->prototypeCells().add("PLRMailboxItemCell", wakingCell<PLRInboxItemCell>());
        list->prototypeCells().add("PLROutboxItemCell", wakingCell<PLROutboxItemCell>());
        list->addSegue("PLRItemDetailPresentation", Panelry::SegueKind::ShowDetail,
                       scene(weak, "PLRSummary"));
        return list;
    });
}
