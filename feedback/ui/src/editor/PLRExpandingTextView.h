// A text view that never scrolls: it grows with its text (measured with one shared text view) and
// shows a placeholder label while it is empty.
#pragma once

#include "editor/PLRExpandingTextViewDelegate.h"

#include <Panelry/controls.h>
#include <Panelry/text_input.h>

#include <foundation/attributed_text.h>
#include <foundation/notification_center.h>

#include <memory>
#include <string>

class PLRExpandingTextView : public Panelry::TextView {
public:
    // Observing starts here, once the view is shared.
    static std::shared_ptr<PLRExpandingTextView> make(Panelry::Rect frame);
    explicit PLRExpandingTextView(Panelry::Rect frame);
    ~PLRExpandingTextView() override;
    std::string className() const override { return "PLRExpandingTextView"; }

    const std::shared_ptr<Panelry::Label> &placeholderLabel() const { return placeholderLabel_; }
    std::string placeholderText() const;
    void setPlaceholderText(const std::string &text);
    void setPlaceholderAttributedText(const platform::AttributedText &text);

    double heightNeededForContentWidth(double width) const;
    Panelry::Size contentSize() const { return contentSize_; }
    void setContentSize(Panelry::Size size);
    // The text-did-change notification of any text view.
    void didChange(const platform::Notification &notification);
    void layoutSubviews() override;

private:
    std::shared_ptr<Panelry::Label> placeholderLabel_;
    Panelry::Size contentSize_;
    platform::ObserverToken observer_;
};
