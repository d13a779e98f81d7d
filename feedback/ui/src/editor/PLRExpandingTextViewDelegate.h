// The delegates of the growing text view and of the cell that holds it.
#pragma once

#include <Panelry/text_input.h>

#include <string>

class PLRExpandingTextView;

class PLRExpandingTextViewDelegate : public Panelry::TextViewDelegate {
public:
    virtual void textViewDidChangeContentHeight(PLRExpandingTextView &textView) = 0;
};

class PLRExpandingTextViewTableCellDelegate {
public:
    virtual ~PLRExpandingTextViewTableCellDelegate() = default;
    virtual void expandingTextViewDidChange(const std::string &text) = 0;
};
