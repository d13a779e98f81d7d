// A slot where a runtime keeps the object that stands for a toolkit object (the accessibility
// runtime's peer of a view it did not make itself), so the peer lives exactly as long as the object.
//
// Invariants: the toolkit never reads the slot; setting it replaces the previous peer. Main thread.
#pragma once

#include <memory>

namespace Panelry {

class RuntimePeerSlot {
public:
    const std::shared_ptr<void> &runtimePeer() const { return peer_; }
    void setRuntimePeer(std::shared_ptr<void> peer) const { peer_ = std::move(peer); }

protected:
    ~RuntimePeerSlot() = default;

private:
    mutable std::shared_ptr<void> peer_;
};

} // namespace Panelry
