// Layers: the drawn pieces under a view. Every view has a root layer whose frame is the view's own;
// code adds sublayers to it (cells drawn as layers, text layers) with frames in the superlayer's
// coordinates, and sets their contents (an image).
//
// Invariants:
// - A layer has at most one superlayer; adding it elsewhere removes it from the old one first.
// - A view's root layer lives as long as the view and answers the view's frame; the layers of
//   subviews are not sublayers of it (the tree holds only what was added).
// - Layers are drawn nowhere; they are read back (frames on the screen, contents, text).
#pragma once

#include <Panelry/geometry.h>
#include <Panelry/graphics.h>
#include <Panelry/runtime_peer.h>

#include <memory>
#include <string>
#include <vector>

namespace Panelry {

class View;
class Layer;
using LayerRef = std::shared_ptr<Layer>;

class Layer : public std::enable_shared_from_this<Layer>, public RuntimePeerSlot {
public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;
    static LayerRef make(Rect frame = {});

    virtual std::string className() const { return "Layer"; }

    // A root layer answers its view's frame; others their own.
    Rect frame() const;
    void setFrame(Rect frame);
    Rect bounds() const { return Rect{{0, 0}, frame().size}; }

    Layer *superlayer() const { return superlayer_; }
    const std::vector<LayerRef> &sublayers() const { return sublayers_; }
    void addSublayer(const LayerRef &layer);
    void removeFromSuperlayer();
    // The view whose root layer this is, or that holds this layer's tree (nullptr when none).
    View *owningView() const;

    const ImageRef &contents() const { return contents_; }
    void setContents(ImageRef image) { contents_ = std::move(image); }
    bool isHidden() const { return hidden_; }
    void setHidden(bool on) { hidden_ = on; }

    // The rectangle (in this layer's coordinates) in window coordinates, through the superlayers
    // and the owning view; unchanged when the layer is in no view's tree.
    Rect convertRectToWindow(Rect rect) const;

private:
    friend class View;
    View *view_ = nullptr; // set on a view's root layer
    Rect frame_;
    Layer *superlayer_ = nullptr;
    std::vector<LayerRef> sublayers_;
    ImageRef contents_;
    bool hidden_ = false;
};

// A layer that shows a text.
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> make(std::string text = {}, Rect frame = {});
    std::string className() const override { return "TextLayer"; }
    const std::string &string() const { return string_; }
    void setString(std::string s) { string_ = std::move(s); }

private:
    std::string string_;
};

} // namespace Panelry
