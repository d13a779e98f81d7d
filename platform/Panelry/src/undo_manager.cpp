// Undo managers and their notifications.
#include <Panelry/undo_manager.h>

#include <foundation/notification_center.h>

namespace Panelry {

// Keeps an undo and a redo stack, with two flags deciding where a registration lands. undo() runs
// the newest action with undoing_ set, so whatever that action registers becomes redoable; redo()
// runs with redoing_ set, so its registrations go back to the undo stack without wiping the
// remaining redo entries. Both post their notification after the flag is down again.
void UndoManager::registerUndo(Action action) {
    if (undoing_) {
        redo_.push_back(std::move(action));
        return;
    }
    undo_.push_back(std::move(action));
    // With levels_ at 3, a fourth action pushes out the oldest; 0 means no limit.
    if (levels_ > 0 && undo_.size() > levels_)
        undo_.erase(undo_.begin());
    if (!redoing_)
        redo_.clear();
}

void UndoManager::undo() {
    if (undo_.empty())
        return;
    Action action = std::move(undo_.back());
    undo_.pop_back();
    undoing_ = true;
    action();
    undoing_ = false;
    platform::NotificationCenter::defaultCenter().post(kUndoManagerDidUndoChangeNotification, this);
}

void UndoManager::redo() {
    if (redo_.empty())
        return;
    Action action = std::move(redo_.back());
    redo_.pop_back();
    redoing_ = true;
    action();
    redoing_ = false;
    platform::NotificationCenter::defaultCenter().post(kUndoManagerDidRedoChangeNotification, this);
}

void UndoManager::setLevelsOfUndo(size_t levels) {
    levels_ = levels;
    while (levels_ > 0 && undo_.size() > levels_)
        undo_.erase(undo_.begin());
}

void UndoManager::removeAllActions() {
    undo_.clear();
    redo_.clear();
}

} // namespace Panelry
