// A storyboard text view that shows its placeholder label, laid inside the text container, while
// its text is empty.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/text_input.h>

#include <foundation/notification_center.h>

#include <memory>
#include <string>

class PLRPlaceholderTextView : public Panelry::TextView {
public:
    static std::shared_ptr<PLRPlaceholderTextView> make(Panelry::Rect frame = {});
    explicit PLRPlaceholderTextView(Panelry::Rect frame = {});
    ~PLRPlaceholderTextView() override;
    std::string className() const override { return "PLRPlaceholderTextView"; }

    const std::shared_ptr<Panelry::Label> &placeholderLabel() const { return placeholderLabel_; }
    void setText(std::string text);
    void updatePlaceholderVisibility();
    void layoutSubviews() override;

private:
    std::shared_ptr<Panelry::Label> placeholderLabel_;
    platform::ObserverToken observer_;
};
