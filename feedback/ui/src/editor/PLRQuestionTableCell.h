// The editor's row for one question: its text, its answer (or placeholder), and a red arrow at the
// left while the question is marked as missing an answer.
#pragma once

#include <Panelry/controls.h>
#include <Panelry/table_view.h>

#include <memory>
#include <string>

class PLRQuestion;

class PLRQuestionTableCell : public Panelry::TableViewCell {
public:
    PLRQuestionTableCell(Panelry::TableViewCellStyle style, std::string reuseIdentifier);
    std::string className() const override { return "PLRQuestionTableCell"; }

    // The storyboard prototype "BugFormDetailCell": the two labels and the faux accessory laid out
    // by constraints, then awakeFromNib.
    static std::shared_ptr<PLRQuestionTableCell> makePrototype(const std::string &reuseIdentifier);

    std::shared_ptr<Panelry::Label> questionLabel() const { return questionLabel_.lock(); }
    void setQuestionLabel(std::weak_ptr<Panelry::Label> label) { questionLabel_ = std::move(label); }
    std::shared_ptr<Panelry::Label> answerLabel() const { return answerLabel_.lock(); }
    void setAnswerLabel(std::weak_ptr<Panelry::Label> label) { answerLabel_ = std::move(label); }
    std::shared_ptr<Panelry::ImageView> fauxAccessoryView() const { return fauxAccessoryView_.lock(); }
    void setFauxAccessoryView(std::weak_ptr<Panelry::ImageView> view) {
        fauxAccessoryView_ = std::move(view);
    }
    const std::shared_ptr<PLRQuestion> &question() const { return question_; }
    void setQuestion(std::shared_ptr<PLRQuestion> question) { question_ = std::move(question); }
    const std::shared_ptr<Panelry::ImageView> &errorArrow() const { return errorArrow_; }

    bool showError() const { return showError_; }
    void setShowError(bool show);
    void awakeFromNib();
    void updateErrorArrow();
    void showErrorArrow();
    void hideErrorArrow();

private:
    void commonInit();
    std::weak_ptr<Panelry::Label> questionLabel_;
    std::weak_ptr<Panelry::Label> answerLabel_;
    std::weak_ptr<Panelry::ImageView> fauxAccessoryView_;
    std::shared_ptr<PLRQuestion> question_;
    bool showError_ = false;
    std::shared_ptr<Panelry::ImageView> errorArrow_;
};
