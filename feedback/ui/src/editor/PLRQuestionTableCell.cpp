/*
 * Lays out a question above its answer with an accessory image at the right, and adds or removes
 * an error arrow at the left. The flag set by setShowError is the wanted state; updateErrorArrow
 * brings the view in line with it. Whether the arrow is on screen is read from its superview, so
 * showing or hiding twice has no further effect. The prototype's labels and image must be in the
 * content view, because the cell refers to them only weakly.
 */
#include "editor/PLRQuestionTableCell.h"

#include "common/PLRImages.h"

#include <Panelry/layout.h>

#include <algorithm>

namespace {

// Used for the arrow's height; its width is the 18 written in the format string in showErrorArrow,
// so the two must change together.
constexpr double kArrowSize = 18;

const Panelry::Color &fauxAccessoryTint() {
    static const Panelry::Color tint = Panelry::Color::rgba(0.78039217, 0.78039217, 0.8, 1);
    return tint;
}

// The view can stand on either side of a constraint, so both items are compared.
bool mentions(const Panelry::LayoutConstraint &constraint, const Panelry::View &view) {
    return constraint.firstItem() == &view || constraint.secondItem() == &view;
}

} // namespace

PLRQuestionTableCell::PLRQuestionTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier)
    : Panelry::TableViewCell(style, std::move(reuseIdentifier)) {
    commonInit();
}

void PLRQuestionTableCell::commonInit() {
    showError_ = false;
    // The arrow is created once and kept by the cell, but not added to a view yet; having no
    // superview is what marks it as hidden.
    errorArrow_ = Panelry::ImageView::make(PLRImageNamed("missing-question"));
    errorArrow_->setTranslatesAutoresizingMaskIntoConstraints(false);
}

std::shared_ptr<PLRQuestionTableCell>
PLRQuestionTableCell::makePrototype(const std::string &reuseIdentifier) {
    auto cell = std::make_shared<PLRQuestionTableCell>(Panelry::TableViewCellStyle::Default, reuseIdentifier);
    const auto &content = cell->contentView();
    auto question = Panelry::Label::make();
    question->setNumberOfLines(0);
    question->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto answer = Panelry::Label::make();
    answer->setNumberOfLines(0);
    answer->setTextColor(Panelry::Color::white(0.5));
    answer->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto faux = Panelry::ImageView::make(PLRImageNamed("faux-accessory"));
    faux->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The content view becomes the owner of the labels and the image here. The setters below store
    // weak pointers, so without these calls the views would be gone once this method returns.
    content->addSubview(question);
    content->addSubview(answer);
    content->addSubview(faux);
    std::map<std::string, Panelry::ViewRef> views{{"q", question}, {"a", answer}, {"faux", faux}};
    std::map<std::string, double> metrics{{"margin", cell->separatorInset().left}};
    // The vertical format ties both labels to the top and bottom of the content, so their text
    // decides the row's height. The first two keep each label at least 8 clear of the accessory,
    // which is 8 wide and 12 from the right edge.
    for (const char *format : {"[q]-(>=8)-[faux(8)]-12-|", "[a]-(>=8)-[faux]", "V:|-8-[q]-4-[a]-8-|"})
        content->addConstraints(Panelry::constraintsWithVisualFormat(format, metrics, views));
    // The labels' leading edges give way to the error arrow's constraints when it is shown.
    for (const char *format : {"|-margin-[q]", "|-margin-[a]"})
        for (auto &constraint : Panelry::constraintsWithVisualFormat(format, metrics, views)) {
            constraint->setPriority(Panelry::kLayoutPriorityDefaultHigh);
            content->addConstraint(constraint);
        }
    content->addConstraint(Panelry::LayoutConstraint::make(faux, Panelry::LayoutAttribute::CenterY,
                                                           Panelry::LayoutRelation::Equal, content,
                                                           Panelry::LayoutAttribute::CenterY));
    cell->setQuestionLabel(question);
    cell->setAnswerLabel(answer);
    cell->setFauxAccessoryView(faux);
    // Comes after the setters, since it looks up the accessory image to tint it and would skip the
    // tint if the pointer were still empty.
    cell->awakeFromNib();
    return cell;
}

void PLRQuestionTableCell::awakeFromNib() {
    updateErrorArrow();
    if (auto faux = fauxAccessoryView())
        faux->setTintColor(fauxAccessoryTint());
}

void PLRQuestionTableCell::setShowError(bool show) {
    showError_ = show;
    updateErrorArrow();
}

void PLRQuestionTableCell::updateErrorArrow() {
    if (showError_)
        showErrorArrow();
    else
        hideErrorArrow();
}

void PLRQuestionTableCell::showErrorArrow() {
    auto question = questionLabel();
    // An arrow that already has a superview has its constraints too, so a second call must not add
    // them again. Without a question label there is nothing to place the arrow against.
    if (errorArrow_->superview() || !question)
        return;
    const auto &content = contentView();
    content->addSubview(errorArrow_);
    std::map<std::string, Panelry::ViewRef> views{{"arrow", errorArrow_}, {"q", question}};
    // The answer label is optional, and the format that names "a" is used only when the map holds
    // it.
    if (auto answer = answerLabel())
        views["a"] = answer;
    std::map<std::string, double> metrics{{"margin", separatorInset().left}};
    // With a margin of 15, the arrow spans 15 to 33 and the question starts at 15 + 18 + 8 = 41,
    // instead of at 15 when the arrow is hidden.
    content->addConstraints(
        Panelry::constraintsWithVisualFormat("|-margin-[arrow(18)]-8-[q]", metrics, views));
    if (views.count("a"))
        content->addConstraints(Panelry::constraintsWithVisualFormat("[arrow]-8-[a]", metrics, views));
    content->addConstraint(Panelry::LayoutConstraint::make(
        errorArrow_, Panelry::LayoutAttribute::Height, Panelry::LayoutRelation::Equal, nullptr,
        Panelry::LayoutAttribute::NotAnAttribute, 1, kArrowSize));
    content->addConstraint(Panelry::LayoutConstraint::make(errorArrow_, Panelry::LayoutAttribute::CenterY,
                                                           Panelry::LayoutRelation::Equal, content,
                                                           Panelry::LayoutAttribute::CenterY));
}

void PLRQuestionTableCell::hideErrorArrow() {
    // Read before the arrow is removed, because the constraints live on this view and it can't be
    // reached from the arrow afterwards.
    auto *holder = errorArrow_->superview();
    if (!holder)
        return;
    // The arrow's constraints go with it, so that showing it again starts from fresh ones.
    std::vector<const Panelry::LayoutConstraint *> stale;
    // The matches are gathered first and removed in a second loop, so the list is not changed
    // while it is being walked.
    for (const auto &constraint : holder->constraints())
        if (mentions(*constraint, *errorArrow_))
            stale.push_back(constraint.get());
    for (const auto *constraint : stale)
        holder->removeConstraint(*constraint);
    errorArrow_->removeFromSuperview();
}
