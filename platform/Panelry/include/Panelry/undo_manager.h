// Undo managers: one per text field or view, with a level limit. Undo and redo post their
// notifications on the default centre with the manager as sender, from every manager, so an
// observer filters by sender.
//
// Invariants: an action registered while undoing lands on the redo stack, otherwise on the undo
// stack (and a new action outside undo/redo clears the redo stack); levels 0 means unlimited.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Panelry {

inline constexpr const char *kUndoManagerDidUndoChangeNotification =
    "PanelryUndoManagerDidUndoChangeNotification";
inline constexpr const char *kUndoManagerDidRedoChangeNotification =
    "PanelryUndoManagerDidRedoChangeNotification";

class UndoManager {
public:
    using Action = std::function<void()>;

    void registerUndo(Action action);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo();
    void redo();
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }
    size_t levelsOfUndo() const { return levels_; }
    void setLevelsOfUndo(size_t levels);
    void removeAllActions();

private:
    std::vector<Action> undo_;
    std::vector<Action> redo_;
    size_t levels_ = 0;
    bool undoing_ = false;
    bool redoing_ = false;
};

} // namespace Panelry
