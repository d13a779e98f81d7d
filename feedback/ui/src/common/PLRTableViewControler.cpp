/*
 * Subscribes to text-size changes once the view has loaded and turns each one into a call of the
 * subclass's reloadView.
 */
#include "common/PLRTableViewControler.h"

#include <Panelry/application.h>

#include <dispatch/queue.h>
#include <foundation/error.h>

void PLRTableViewControler::viewDidLoad() {
    Panelry::TableViewController::viewDidLoad();
    // The observer block holds the controller weakly, so the subscription does not keep a closed
    // screen alive.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    textSizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kContentSizeCategoryDidChangeNotification, nullptr,
        [weakSelf](const platform::Notification &) {
            if (auto self = std::dynamic_pointer_cast<PLRTableViewControler>(weakSelf.lock()))
                self->reloadView();
        },
        platform::Queue::main());
}

// Reached when a subclass has no override, at the first text-size change rather than at load.
void PLRTableViewControler::reloadView() {
    platform::raise(platform::kInternalInconsistencyException, "Subclasses must override reloadView");
}
