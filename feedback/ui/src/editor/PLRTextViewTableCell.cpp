/*
 * Hosts a growing text view in a table row and links it to the table around it. Typed text goes
 * through textViewDidChange to the cell's own delegate, while a new content height makes the table
 * recompute its rows and then scrolls the caret into view. The row height reported by
 * desiredHeight and the frame set in layoutSubviews rest on the same measurement and minimum, so
 * they should be changed together. Cells must come from make, which connects the text view's
 * callbacks.
 */
#include "editor/PLRTextViewTableCell.h"

#include <Panelry/graphics.h>

#include <foundation/text.h>

#include <algorithm>

namespace {

// Where the caret at the start of the selection sits, in the text view's coordinates.
Panelry::Rect caretRect(const Panelry::TextView &textView) {
    Panelry::EdgeInsets inset = textView.textContainerInset();
    double width = textView.bounds().width() - inset.left - inset.right;
    // A selection start that gives no valid prefix falls back to the whole text, which puts the
    // caret at the end.
    std::string before = platform::utf16SubstringTo(textView.text(), textView.selectedRange().location)
                             .value_or(textView.text());
    double line = Panelry::lineHeight(textView.font());
    Panelry::Size upTo =
        Panelry::measureText(before.empty() ? std::string(" ") : before, textView.font(), width);
    std::string lastLine =
        before.substr(before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1);
    // For "ab", a line break and "cd" with the caret at 4, the last line is "c" and two lines are
    // measured. With a line height of 20 and a top inset of 5, y is 5 + 40 - 20 = 25. The min
    // keeps x within the text width when the last paragraph is long enough to wrap.
    double x = inset.left + std::min(width, Panelry::measureText(lastLine, textView.font()).width);
    return Panelry::Rect::make(x, inset.top + upTo.height - line, 2, line);
}

} // namespace

std::shared_ptr<PLRTextViewTableCell> PLRTextViewTableCell::make(Panelry::TableViewCellStyle style,
                                                                 std::string reuseIdentifier) {
    auto cell = std::make_shared<PLRTextViewTableCell>(style, std::move(reuseIdentifier));
    // Set here and not in the constructor, where no shared pointer to the cell exists yet.
    cell->textView_->setDelegate(std::static_pointer_cast<PLRExpandingTextViewDelegate>(cell));
    return cell;
}

PLRTextViewTableCell::PLRTextViewTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier)
    : Panelry::TableViewCell(style, std::move(reuseIdentifier)) {
    textView_ = PLRExpandingTextView::make(Panelry::Rect::make(0, 0, 320, 0));
    textView_->setFont(Panelry::Font::preferredFontForTextStyle("body"));
    textView_->setTextContainerInset({5, 5, 5, 5});
    // The huge left inset pushes the row's separator out of sight.
    setSeparatorInset({0, 10000, 0, 0});
    addSubview(textView_);
}

void PLRTextViewTableCell::setMinimumHeight(float height) {
    minimumHeight_ = height;
    Panelry::Rect frame = textView_->frame();
    // Only grows the frame at once; a lower minimum takes effect at the next layout, which sets
    // the height anew.
    if (frame.height() < height) {
        frame.size.height = height;
        textView_->setFrame(frame);
    }
}

float PLRTextViewTableCell::desiredHeight() const {
    double needed =
        textView_->frame().minY() + textView_->heightNeededForContentWidth(contentView()->bounds().width());
    // With a minimum of 88, text needing 60 gives a row of 88 and text needing 120 gives 120.
    return std::max(minimumHeight_, static_cast<float>(needed));
}

void PLRTextViewTableCell::layoutSubviews() {
    Panelry::TableViewCell::layoutSubviews();
    Panelry::Rect content = contentView()->frame();
    double needed = textView_->heightNeededForContentWidth(content.width());
    content.size.height = std::max(needed, static_cast<double>(minimumHeight_));
    textView_->setFrame(content);
}

void PLRTextViewTableCell::setText(const std::string &text) { textView_->setText(text); }

void PLRTextViewTableCell::setPlaceholderText(const std::string &text) {
    textView_->setPlaceholderText(text);
}

void PLRTextViewTableCell::setPlaceholderAttributedText(const platform::AttributedText &text) {
    textView_->setPlaceholderAttributedText(text);
}

Panelry::TableView *PLRTextViewTableCell::tableView() const {
    // Walks all the way up because the table need not be the direct parent; a cell outside a table
    // gets null, and the callers then do nothing.
    for (Panelry::View *v = superview(); v; v = v->superview())
        if (auto *table = dynamic_cast<Panelry::TableView *>(v))
            return table;
    return nullptr;
}

void PLRTextViewTableCell::scrollToCursorForTextView(Panelry::TextView &textView) {
    auto *table = tableView();
    if (!table)
        return;
    // Converted to the table's coordinates, which both the visibility test and the scrolling work
    // in.
    Panelry::Rect caret = textView.convertRectToView(caretRect(textView), table);
    if (rectVisible(caret))
        return;
    // Leaves 8 of space above and below: a caret from 100 to 120 becomes a target from 92 to 128.
    caret.size.height += 16;
    caret.origin.y -= 8;
    table->scrollRectToVisible(caret, true);
}

bool PLRTextViewTableCell::rectVisible(Panelry::Rect rect) const {
    auto *table = tableView();
    if (!table)
        return false;
    Panelry::EdgeInsets inset = table->contentInset();
    Panelry::Point offset = table->contentOffset();
    // The insets cut off the covered parts. An offset of 100, a height of 600 and insets of 64 and
    // 216 leave 164 to 484 visible, and the caret must lie wholly inside that.
    Panelry::Rect visible = Panelry::Rect::make(offset.x, offset.y + inset.top, table->bounds().width(),
                                                table->bounds().height() - inset.top - inset.bottom);
    return rect.minX() >= visible.minX() && rect.minY() >= visible.minY() && rect.maxX() <= visible.maxX() &&
           rect.maxY() <= visible.maxY();
}

void PLRTextViewTableCell::textViewDidChange(Panelry::TextView &textView) {
    if (auto d = delegate())
        d->expandingTextViewDidChange(textView.text());
}

void PLRTextViewTableCell::textViewDidChangeSelection(Panelry::TextView &textView) {
    // The selection can also change while the view is not being edited, and that should not move
    // the table.
    if (textView.isFirstResponder())
        scrollToCursorForTextView(textView);
}

void PLRTextViewTableCell::textViewDidBeginEditing(Panelry::TextView &textView) {
    scrollToCursorForTextView(textView);
}

void PLRTextViewTableCell::textViewDidChangeContentHeight(PLRExpandingTextView &textView) {
    if (auto *table = tableView()) {
        // The table takes its cells off screen and back while it recomputes the heights; the
        // text being typed keeps the keyboard.
        bool editing = textView.isFirstResponder();
        table->beginUpdates();
        table->endUpdates();
        // Focus is taken back only if this update lost it and the text view is still inside the
        // table.
        if (editing && !textView.isFirstResponder() && textView.isDescendantOf(*table))
            textView.becomeFirstResponder();
    }
    // Comes after the height update, so the caret is placed against the table's new layout.
    if (textView.isFirstResponder())
        scrollToCursorForTextView(textView);
}
