// The spinner title's parts and geometry.
#include <Quintary/spinner_title.h>

#include <Quintary/core.h>

namespace Quintary {

namespace {
// Shows a spinner and a label as one navigation title. The class measures its two subviews and
// applies the frames, while spinnerTitleFittingSize and spinnerTitleLayout do the arithmetic on
// plain sizes. A new title only asks for layout; layoutSubviews then measures and places both
// parts.
constexpr int kGrayActivityIndicatorStyle = 2;
Size sizeOf(Panelry::Size size) { return {size.width, size.height}; }
} // namespace

std::shared_ptr<KRN_OOPASpinnerTitle> KRN_OOPASpinnerTitle::make() {
    auto title = std::make_shared<KRN_OOPASpinnerTitle>();
    title->addSubview(title->spinner_);
    title->addSubview(title->titleView_);
    return title;
}

KRN_OOPASpinnerTitle::KRN_OOPASpinnerTitle()
    : Panelry::View(Panelry::Rect::make(0, 0, 0, 22)), titleView_(Panelry::Label::make()),
      spinner_(std::make_shared<Panelry::ActivityIndicatorView>(Panelry::Rect::make(0, 0, 20, 20))) {
    titleView_->setFont(Panelry::Font::boldSystemFont(18));
    spinner_->setStyle(kGrayActivityIndicatorStyle);
}

// The page stops the spinner when it goes away; the process's last views may go at exit, off the
// main thread, where no view may be touched.
KRN_OOPASpinnerTitle::~KRN_OOPASpinnerTitle() = default;

void KRN_OOPASpinnerTitle::setTitle(std::string title) {
    titleView_->setText(std::move(title));
    setNeedsLayout();
}

Panelry::Size KRN_OOPASpinnerTitle::sizeThatFits(Panelry::Size size) const {
    // A label of 100 by 22 with a spinner of 20 by 20 gives a fitting size of 160 by 22.
    const Size fitting =
        spinnerTitleFittingSize(sizeOf(titleView_->sizeThatFits(size)), sizeOf(spinner_->sizeThatFits(size)));
    return {fitting.width, fitting.height};
}

void KRN_OOPASpinnerTitle::layoutSubviews() {
    Panelry::View::layoutSubviews();
    // Both parts take their natural size first, because the frames read below are the input to the
    // placement.
    titleView_->sizeToFit();
    spinner_->sizeToFit();
    const Panelry::Rect spinner = spinner_->frame();
    // With bounds of 160 by 23, a 20 by 20 spinner at x 5 and a 100 by 22 label, the spinner lands
    // at (5, 1) and the label at (35, 0).
    auto [placedSpinner, placedLabel] = spinnerTitleLayout(
        sizeOf(bounds().size), {spinner.origin.x, spinner.origin.y, spinner.size.width, spinner.size.height},
        sizeOf(titleView_->frame().size));
    spinner_->setFrame(
        Panelry::Rect::make(placedSpinner.x, placedSpinner.y, placedSpinner.width, placedSpinner.height));
    titleView_->setFrame(
        Panelry::Rect::make(placedLabel.x, placedLabel.y, placedLabel.width, placedLabel.height));
}

} // namespace Quintary
