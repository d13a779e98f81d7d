// A text view's styled text, selection switches and link detection.
#include <Panelry/main_thread.h>
#include <Panelry/text_input.h>

namespace Panelry {

// Keeps a text view's styled string next to its plain text: the setter stores the first and passes
// its characters to setText, while the readers work out runs and links afresh from the current
// text().
void TextView::setStyledText(StyledText styled) {
    requireMainThread("-[TextView setAttributedText:]");
    std::string text = styled.string();
    styled_ = std::move(styled);
    setText(std::move(text));
}

std::vector<StyledRun> TextView::styledRuns() const {
    // Text replaced since the last setStyledText no longer matches the stored string, so its runs
    // are withheld rather than applied to characters they weren't made for.
    if (styled_.runs().empty() || styled_.string() != text())
        return {};
    return styled_.runs();
}

std::vector<DetectedLink> TextView::detectedLinks() const {
    if (!(dataDetectors_ & kDataDetectorLink))
        return {};
    return detectLinks(text());
}

void TextView::addStyleFacts(std::vector<std::string> &facts) const {
    if (!styledRuns().empty())
        facts.push_back("runs=" + styled_.describeRuns());
    if (dataDetectors_ & kDataDetectorLink)
        facts.push_back("links=" + std::to_string(detectedLinks().size()));
    if (!selectable_)
        facts.push_back("unselectable");
    if (!interactiveSelection_)
        facts.push_back("no-interactive-selection");
}

} // namespace Panelry
