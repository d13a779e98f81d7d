// Layers and text layers.
#include <Panelry/layer.h>

#include <Panelry/main_thread.h>
#include <Panelry/view.h>

#include <algorithm>

namespace Panelry {

Layer::~Layer() {
    // superlayer_ is a raw back pointer, and a child held elsewhere can outlive this layer, so it
    // must be cleared here.
    for (auto &child : sublayers_)
        child->superlayer_ = nullptr;
}

LayerRef Layer::make(Rect frame) {
    auto layer = std::make_shared<Layer>();
    layer->frame_ = frame;
    return layer;
}

Rect Layer::frame() const { return view_ ? view_->frame() : frame_; }

void Layer::setFrame(Rect frame) {
    requireMainThread("-[Layer setFrame:]");
    // With a view attached, the view's frame is the one that counts and frame_ is left alone;
    // frame() makes the same choice.
    if (view_)
        view_->setFrame(frame);
    else
        frame_ = frame;
}

void Layer::addSublayer(const LayerRef &layer) {
    requireMainThread("-[Layer addSublayer:]");
    if (!layer || layer.get() == this || layer->view_)
        return;
    // The argument may refer to the very slot in the old parent's list that the next call erases,
    // so a strong copy is taken first. Adding a layer again moves it to the end.
    LayerRef keep = layer;
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(std::move(keep));
}

void Layer::removeFromSuperlayer() {
    requireMainThread("-[Layer removeFromSuperlayer]");
    Layer *parent = superlayer_;
    if (!parent)
        return;
    // Cleared before the erase, because the parent may hold the last reference and this object may
    // be gone afterwards.
    superlayer_ = nullptr;
    auto &list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const LayerRef &l) { return l.get() == this; }),
               list.end());
}

View *Layer::owningView() const {
    const Layer *l = this;
    while (l->superlayer_)
        l = l->superlayer_;
    return l->view_;
}

Rect Layer::convertRectToWindow(Rect rect) const {
    // Up the superlayers to the root layer, whose coordinates are its view's own.
    const Layer *l = this;
    while (l->superlayer_) {
        // A rect at (1, 1) in a layer placed at (10, 20) becomes (11, 21) in its superlayer.
        rect = rect.offsetBy(l->frame_.origin.x, l->frame_.origin.y);
        l = l->superlayer_;
    }
    if (!l->view_)
        return rect;
    return l->view_->convertRectToView(rect, nullptr);
}

std::shared_ptr<TextLayer> TextLayer::make(std::string text, Rect frame) {
    auto layer = std::make_shared<TextLayer>();
    layer->setFrame(frame);
    layer->setString(std::move(text));
    return layer;
}

} // namespace Panelry
