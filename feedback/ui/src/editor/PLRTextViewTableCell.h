// The text editor's one row: a growing text view filling the cell, which keeps the cursor in view
// and tells its delegate the text after each edit.
#pragma once

#include "editor/PLRExpandingTextView.h"

#include <Panelry/table_view.h>

#include <memory>
#include <string>

class PLRTextViewTableCell : public Panelry::TableViewCell, public PLRExpandingTextViewDelegate {
public:
    static std::shared_ptr<PLRTextViewTableCell> make(Panelry::TableViewCellStyle style,
                                                      std::string reuseIdentifier = {});
    PLRTextViewTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "PLRTextViewTableCell"; }

    const std::shared_ptr<PLRExpandingTextView> &expandingTextView() const { return textView_; }
    float minimumHeight() const { return minimumHeight_; }
    void setMinimumHeight(float height);
    std::shared_ptr<PLRExpandingTextViewTableCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PLRExpandingTextViewTableCellDelegate> d) { delegate_ = std::move(d); }

    float desiredHeight() const;
    void layoutSubviews() override;
    void setText(const std::string &text);
    void setPlaceholderText(const std::string &text);
    void setPlaceholderAttributedText(const platform::AttributedText &text);
    void scrollToCursorForTextView(Panelry::TextView &textView);
    bool rectVisible(Panelry::Rect rect) const;

    void textViewDidChange(Panelry::TextView &textView) override;
    void textViewDidChangeSelection(Panelry::TextView &textView) override;
    void textViewDidBeginEditing(Panelry::TextView &textView) override;
    void textViewDidChangeContentHeight(PLRExpandingTextView &textView) override;

private:
    // The table view that holds the cell, when it is in one.
    Panelry::TableView *tableView() const;
    std::shared_ptr<PLRExpandingTextView> textView_;
    float minimumHeight_ = 0;
    std::weak_ptr<PLRExpandingTextViewTableCellDelegate> delegate_;
};
