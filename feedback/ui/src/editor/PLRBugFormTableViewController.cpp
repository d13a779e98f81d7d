// The editor's opening and layout: loading a new response or a draft with its project details,
// the sections and rows, which questions apply, the loading view and the keyboard.
#include "editor/PLRBugFormTableViewController.h"

#include "editor/PLREditorChildScenes.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/project.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/layout.h>

#include <dispatch/operation_queue.h>
#include <dispatch/queue.h>
#include <foundation/user_defaults.h>

#include <algorithm>

namespace {

constexpr auto kCallerProjectDetails = "-[PLRBugFormTableViewController refreshProjectDetailsForProject:]";

// A question without a sort order counts as 0, and the stable sort that uses this keeps such ties
// in their existing order.
double sortOrderOf(const std::shared_ptr<PLRQuestion> &question) { return question->sortOrder().value_or(0); }

// Matching is by ID, not by pointer, so two objects that stand for the same question count as one.
bool contains(const std::vector<std::shared_ptr<PLRQuestion>> &list, const PLRQuestion &question) {
    return std::any_of(list.begin(), list.end(), [&](const auto &q) { return q->ID() == question.ID(); });
}

} // namespace

PLRBugFormTableViewController::PLRBugFormTableViewController(double maximumUploadSize)
    : Panelry::TableViewController(1), maximumUploadSize_(maximumUploadSize) {}

PLRBugFormTableViewController::~PLRBugFormTableViewController() { removePreviewCopies(); }

std::shared_ptr<PLRBugFormTableViewController> PLRBugFormTableViewController::self() {
    // shared_from_this needs a shared_ptr that already owns the editor, so this can't be used from
    // the constructor.
    return std::static_pointer_cast<PLRBugFormTableViewController>(shared_from_this());
}

Panelry::SplitViewController *PLRBugFormTableViewController::enclosingSplitViewController() const {
    return splitViewController();
}

void PLRBugFormTableViewController::awakeFromNib() {
    // The display mode is set only when the editor already sits inside a split view, which is why
    // PLRMakeBugFormStack calls this last.
    if (auto *split = enclosingSplitViewController())
        split->setPreferredDisplayMode(Panelry::SplitDisplayMode::AllVisible);
    if (Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad)
        setPreferredContentSize(Panelry::Size{320, 600});
}

void PLRBugFormTableViewController::viewDidLoad() {
    Panelry::TableViewController::viewDidLoad();
    registerForKeyboardNotifications();
    // These flags are reset before any load begins, since loading starts in viewWillAppear. A
    // draft then sets isDirty_ again in startWithFormResponse.
    isDirty_ = false;
    attemptedSubmission_ = false;
    // Submitting stays off until didLoadProjectDetails has a response, a project and an attachment
    // collector in place.
    if (auto submit = submitButton())
        submit->setEnabled(false);
    navigationItem().setTitle(PLRLocalizedString("CREATE_FEEDBACK"));
    setTitle(PLRLocalizedString("CREATE_FEEDBACK"));
    navigationItem().setBackBarButtonItem(
        Panelry::BarButtonItem::withTitle(PLRLocalizedString("Back"), Panelry::BarItemStyle::Plain, nullptr));
    auto table = tableView();
    table->setEstimatedRowHeight(80);
    questionIDsInErrorState_.clear();
    cachedVisibleQuestions_.clear();
    table->registerCell(kAttachmentCellIdentifier, PLRMakeAttachmentCell);
    loadWhooshSound();
}

void PLRBugFormTableViewController::viewWillAppear(bool animated) {
    Panelry::TableViewController::viewWillAppear(animated);
    if (auto selected = tableView()->indexPathForSelectedRow())
        tableView()->deselectRow(*selected, false);
    // The fill-in button is shown only when the user default is on and there is a navigation
    // controller to hold its toolbar.
    if (platform::UserDefaults::standard().boolForKey(PLRShowsAutoFillButtonKey)) {
        if (auto *nav = navigationController()) {
            std::weak_ptr<PLRBugFormTableViewController> weak = weakSelf();
            setToolbarItems({Panelry::BarButtonItem::withTitle(
                "Fill in all answers", Panelry::BarItemStyle::Plain, [weak](Panelry::BarButtonItem &) {
                    if (auto editor = weak.lock())
                        editor->fillInAnswers();
                })});
            nav->setToolbarHidden(false, true);
        }
    }
    // The view can appear many times, for instance on return from a child screen, so a load starts
    // only when no response is held and none is on its way.
    if (!formResponse_ && !loading_)
        loadFromSeed();
}

void PLRBugFormTableViewController::loadFromSeed() {
    // A seed form takes precedence over a seed response if both are set. With neither, nothing is
    // loaded. The alert's retry comes back here, so the seeds must stay set after a failure.
    if (seedBugForm_)
        newResponseForBugForm(seedBugForm_);
    else if (seedFormResponse_)
        startWithFormResponse(seedFormResponse_);
}

// ---- Loading ----

void PLRBugFormTableViewController::newResponseForBugForm(const std::shared_ptr<PLRBugForm> &form) {
    // Three asynchronous steps follow one another: refresh the form, create a response for it,
    // then refresh the project's details. The cover and loading_ stay in place across them until
    // didLoadProjectDetails or showLoadFailedAlert clears them.
    showSpinner();
    loading_ = true;
    auto weak = weakSelf();
    PLRData::sharedInstance()->refreshBugForm(form, [weak, form](const std::shared_ptr<PLRBugForm> &refreshed,
                                                                 const std::optional<platform::Error> &) {
        // A refresh that brings no form back leaves the seed form to start from.
        auto chosen = refreshed ? refreshed : form;
        // The rest runs on the main queue, because it touches the editor and its views.
        platform::Queue::main()->async([weak, chosen] {
            // If the editor has gone by now, stop before a response is created that no screen
            // would show.
            if (!weak.lock())
                return;
            PLRData::sharedInstance()->newFormResponseForBugForm(
                chosen, [weak, chosen](const std::shared_ptr<PLRFormResponse> &response,
                                       const std::optional<platform::Error> &error) {
                    platform::Queue::main()->async([weak, chosen, response, error] {
                        auto editor = weak.lock();
                        if (!editor)
                            return;
                        // A missing response counts as a failure even when no error came with it,
                        // so the log falls back to fixed text.
                        if (error || !response) {
                            PLRLog::logError(
                                PLR_CALLER("-[PLRBugFormTableViewController newResponseForBugForm:]"), "%@",
                                error ? error->description() : std::string("no response"));
                            editor->showLoadFailedAlert();
                            return;
                        }
                        // The response must be stored before the project refresh starts, because
                        // didLoadProjectDetails uses formResponse_ without a null check.
                        editor->initializeFormResponse(response);
                        editor->refreshProjectDetailsForProject(chosen->project());
                    });
                });
        });
    });
}

void PLRBugFormTableViewController::startWithFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    // A reopened draft counts as dirty from the start, unlike a new response, which leaves the
    // flag as viewDidLoad set it.
    isDirty_ = true;
    showSpinner();
    loading_ = true;
    auto weak = weakSelf();
    PLRData::sharedInstance()->refreshFormResponse(
        response, [weak](const std::shared_ptr<PLRFormResponse> &refreshed,
                         const std::optional<platform::Error> &error) {
            platform::OperationQueue::main().addOperation([weak, refreshed, error] {
                auto editor = weak.lock();
                if (!editor)
                    return;
                if (error || !refreshed) {
                    PLRLog::logError(PLR_CALLER("-[PLRBugFormTableViewController startWithFormResponse:]"),
                                     "%@", error ? error->description() : std::string("no response"));
                    editor->showLoadFailedAlert();
                    return;
                }
                editor->initializeFormResponse(refreshed);
                // The form comes from the refreshed response, not from the seed, and may be
                // absent; the project passed on is then null.
                auto form = refreshed->bugForm();
                editor->refreshProjectDetailsForProject(form ? form->project() : nullptr);
            });
        });
}

void PLRBugFormTableViewController::initializeFormResponse(const std::shared_ptr<PLRFormResponse> &response) {
    // Everything derived from the previous response is replaced together: the form, the visible
    // lists and the error marks. Lists begin empty here and are filled later by visibilityPass.
    formResponse_ = response;
    bugForm_ = response->bugForm();
    cachedVisibleQuestions_.clear();
    if (bugForm_) {
        auto groups = bugForm_->questionGroups();
        std::stable_sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
            return a->sortOrder().value_or(0) < b->sortOrder().value_or(0);
        });
        for (const auto &group : groups) {
            std::vector<std::shared_ptr<PLRQuestion>> list;
            list.reserve(group->questions().size());
            // A missing group ID maps to key 0. visibilityPass and visibleListForSection use the
            // same fallback, so all three reach the same list.
            cachedVisibleQuestions_[group->ID().value_or(0)] = std::move(list);
        }
    }
    questionIDsInErrorState_.clear();
}

void PLRBugFormTableViewController::refreshProjectDetailsForProject(
    const std::shared_ptr<PLRProject> &project) {
    if (!project) {
        PLRLog::logError(PLR_CALLER(kCallerProjectDetails),
                         "Bug Form Editor is trying to refresh null project");
        return;
    }
    // On the usual path the cover is already up from the first loading step, and this call then
    // changes nothing.
    showSpinner();
    auto weak = weakSelf();
    PLRData::sharedInstance()->refreshProjectDetailsForProject(
        project,
        [weak](const std::shared_ptr<PLRProject> &refreshed, const std::optional<platform::Error> &error) {
            platform::Queue::main()->async([weak, refreshed, error] {
                auto editor = weak.lock();
                if (!editor)
                    return;
                if (error || !refreshed) {
                    PLRLog::logError(PLR_CALLER(kCallerProjectDetails), "%@",
                                     error ? error->description() : std::string("no project"));
                    editor->showLoadFailedAlert();
                    return;
                }
                editor->didLoadProjectDetails(refreshed);
            });
        });
}

void PLRBugFormTableViewController::didLoadProjectDetails(const std::shared_ptr<PLRProject> &project) {
    loading_ = false;
    // The order matters: filePredicatesForProject takes its object context from the response's
    // project, so the project has to be set on the response before the predicates are fetched on
    // the next line.
    formResponse_->setObject("project", project);
    project->setObjects("filePredicates", PLRAsObjects(filePredicatesForProject()));
    attachmentCollector_ = PLRAttachmentCollector::initWithRequirements(formResponse_->fileRequirements());
    attachmentCollector_->setDelegate(self());
    stopSpinner();
    tableView()->setUserInteractionEnabled(true);
    if (auto submit = submitButton())
        submit->setEnabled(true);
    // The questions are worked out before the table reloads, because the row counts are read from
    // the lists and from the collector created above.
    reloadQuestions();
    tableView()->reloadData();
    stopSpinner();
}

std::vector<std::shared_ptr<PLRFilePredicate>> PLRBugFormTableViewController::filePredicatesForProject() {
    // The form's project is what the predicates are matched against, while the response's project
    // supplies the context to fetch in. If either is missing the result is empty.
    auto project = bugForm_ ? bugForm_->project() : nullptr;
    auto ownerProject = formResponse_ ? formResponse_->project() : nullptr;
    auto context = ownerProject ? ownerProject->managedObjectContext() : nullptr;
    if (!project || !context)
        return {};
    Stratyx::FetchRequest request(PLRFilePredicate::entityName());
    request.predicate =
        Stratyx::eq("project", Stratyx::Operand(std::static_pointer_cast<Stratyx::ManagedObject>(project)));
    auto fetched = context->executeFetchRequest(request);
    // A failed fetch is logged and treated as no predicates, so the editor still opens.
    if (!fetched.ok()) {
        PLRLog::logError(PLR_CALLER("-[PLRBugFormTableViewController filePredicatesForProject]"),
                         "Fetch request error %@", fetched.error().description());
        return {};
    }
    return PLRObjectsAs<PLRFilePredicate>(*fetched);
}

// ---- Which questions apply ----

void PLRBugFormTableViewController::updateQuestionVisibility() {
    if (!bugForm_ || !formResponse_)
        return;
    // The question with this role is passed to each pass so that it can be kept out of the visible
    // lists altogether.
    auto whyOptOut = bugForm_->questionWithRole(PLRRoleWhyOptOut);
    size_t questionCount = 0;
    for (const auto &group : bugForm_->questionGroups())
        questionCount += group->questions().size();
    // A cleared answer can hide further questions, so passes run until one changes nothing; forms
    // whose conditions never settle are cut off rather than looping for good.
    const size_t cap = questionCount + 1;
    size_t passes = 0;
    // With three questions the cap is four: if the fourth pass still reports a change, it is
    // logged and the loop ends. A form without questions changes nothing on its first pass, so its
    // cap of one is never reached.
    while (visibilityPass(whyOptOut)) {
        if (++passes >= cap) {
            PLRLog::logError(PLR_CALLER("-[PLRBugFormTableViewController updateQuestionVisibility]"),
                             "Question visibility did not settle after %@ passes",
                             static_cast<int64_t>(passes));
            break;
        }
    }
    // The collector doesn't exist until the project details have loaded. After that, its
    // requirements are refreshed here, once the passes have finished clearing the answers of
    // hidden questions.
    if (attachmentCollector_) {
        auto requirements = formResponse_->fileRequirements();
        attachmentCollector_->updateRequirements({requirements.begin(), requirements.end()});
    }
    updateSubmitButtonState();
}

bool PLRBugFormTableViewController::visibilityPass(const std::shared_ptr<PLRQuestion> &whyOptOut) {
    // One pass brings each group's list in line with the current answers and reports whether any
    // list changed. The caller repeats it because a change made late in a pass can affect a
    // question already checked.
    bool changed = false;
    for (const auto &group : bugForm_->questionGroups()) {
        auto &list = cachedVisibleQuestions_[group->ID().value_or(0)];
        for (const auto &question : group->questions()) {
            if (whyOptOut && question->ID() == whyOptOut->ID())
                continue;
            bool listed = contains(list, *question);
            if (question->isConditional()) {
                bool expected = formResponse_->isAnswerExpectedForQuestion(*question);
                // A newly expected question goes to the end of the list for now; the sort below
                // moves it to its place.
                if (expected && !listed) {
                    list.push_back(question);
                    changed = true;
                } else if (!expected && listed) {
                    // Hiding a question also empties its answer, which may in turn hide others.
                    // Say B depends on A, and C on B: when B is hidden, C goes in the same pass if
                    // it is checked after B, otherwise in the next one.
                    if (auto answer = answerFor(*question))
                        answer->setValues(platform::Value(platform::Value::Array{}));
                    std::erase_if(list, [&](const auto &q) { return q->ID() == question->ID(); });
                    // The error mark goes too, so a question that is no longer shown can't remain
                    // marked as in error.
                    if (auto id = question->ID())
                        questionIDsInErrorState_.erase(*id);
                    changed = true;
                }
            } else if (!listed) {
                // An unconditional question is added the first time it is met and never removed by
                // later passes. The first pass after a load therefore reports a change whenever
                // the form has such a question to list.
                list.push_back(question);
                changed = true;
            }
            std::stable_sort(list.begin(), list.end(),
                             [](const auto &a, const auto &b) { return sortOrderOf(a) < sortOrderOf(b); });
        }
    }
    return changed;
}

std::shared_ptr<PLRAnswer> PLRBugFormTableViewController::answerFor(const PLRQuestion &question) const {
    // Null means that no response is loaded, that the question has no ID, or that the lookup found
    // nothing, so callers must check before using the answer.
    if (!formResponse_ || !question.ID())
        return nullptr;
    return formResponse_->answerForQuestionID(platform::Value(*question.ID()));
}

// ---- Table layout ----

std::shared_ptr<PLRQuestionGroup> PLRBugFormTableViewController::questionGroupForSection(int section) const {
    // Sections follow the order in which the form returns its groups. An index outside that range
    // gives null, and the table methods that rely on this treat null as an empty section.
    if (!bugForm_ || section < 0)
        return nullptr;
    auto groups = bugForm_->questionGroups();
    if (static_cast<size_t>(section) >= groups.size())
        return nullptr;
    return groups[static_cast<size_t>(section)];
}

std::vector<std::shared_ptr<PLRQuestion>> *PLRBugFormTableViewController::visibleListForSection(int section) {
    auto group = questionGroupForSection(section);
    if (!group)
        return nullptr;
    // The returned pointer leads into cachedVisibleQuestions_, so edits through it change the
    // cache. Don't keep it across initializeFormResponse, which clears the map.
    auto it = cachedVisibleQuestions_.find(group->ID().value_or(0));
    return it == cachedVisibleQuestions_.end() ? nullptr : &it->second;
}

bool PLRBugFormTableViewController::isAttachmentSection(int section) const {
    // The const_cast only allows the shared lookup to be reused; nothing is changed through the
    // pointer. A single visible question of type 5 makes the whole section an attachment section.
    auto *list = const_cast<PLRBugFormTableViewController *>(this)->visibleListForSection(section);
    return list &&
           std::any_of(list->begin(), list->end(), [](const auto &q) { return q->answerType() == 5; });
}

int PLRBugFormTableViewController::numberOfSections(Panelry::TableView &) {
    if (!formResponse_ || !bugForm_)
        return 0;
    return static_cast<int>(bugForm_->questionGroups().size());
}

int PLRBugFormTableViewController::numberOfRows(Panelry::TableView &, int section) {
    auto *list = visibleListForSection(section);
    if (!list)
        return 0;
    // Rows here stand for attachments, not questions: a section with one type 5 question and three
    // collected attachments has three rows. Before the collector exists it has none.
    if (isAttachmentSection(section))
        return attachmentCollector_ ? static_cast<int>(attachmentCollector_->attachments().size()) : 0;
    return static_cast<int>(list->size());
}

Panelry::CellRef PLRBugFormTableViewController::cellForRow(Panelry::TableView &tableView,
                                                           Panelry::IndexPath path) {
    auto *list = visibleListForSection(path.section);
    if (!list)
        return nullptr;
    // This comes before the bounds check because an attachment row indexes the collector and may
    // well exceed the number of questions in the list.
    if (isAttachmentSection(path.section))
        return attachmentCellForRow(tableView, path);
    if (path.row < 0 || static_cast<size_t>(path.row) >= list->size())
        return nullptr;
    return createQuestionCellWith((*list)[static_cast<size_t>(path.row)], path);
}

std::optional<std::string> PLRBugFormTableViewController::titleForHeader(Panelry::TableView &, int section) {
    auto group = questionGroupForSection(section);
    return group ? group->title() : std::nullopt;
}

std::optional<std::string> PLRBugFormTableViewController::titleForFooter(Panelry::TableView &tableView,
                                                                         int section) {
    // Only the last section carries the privacy text: with three sections, that is section 2.
    if (section == numberOfSections(tableView) - 1)
        return PLRLocalizedString("SHORT_SUBMISSION_PII_MESSAGE");
    return std::nullopt;
}

void PLRBugFormTableViewController::didSelectRow(Panelry::TableView &tableView, Panelry::IndexPath path) {
    (void)tableView;
    dropPreview();
    // As in cellForRow, attachment rows are handled first, since their index doesn't refer to the
    // question list.
    if (isAttachmentSection(path.section)) {
        didSelectAttachmentRow(path);
        return;
    }
    auto *list = visibleListForSection(path.section);
    if (!list || path.row < 0 || static_cast<size_t>(path.row) >= list->size())
        return;
    auto type = (*list)[static_cast<size_t>(path.row)]->answerType();
    // The parameter hides the member function of the same name, hence the explicit this. The cell
    // is passed along as the segue's sender.
    auto cell = this->tableView()->cellForRow(path);
    // Types 0 and 1 open the text scene and types 2 to 4 the detail scene. Any other type has no
    // segue, so tapping its row opens nothing.
    if (type == 0 || type == 1)
        performSegueWithIdentifier(kTextSegue, cell);
    else if (type >= 2 && type <= 4)
        performSegueWithIdentifier(kDetailSegue, cell);
}

// ---- Loading view ----

void PLRBugFormTableViewController::showSpinner() {
    // Each loading step may ask for the spinner, so a cover that is already up is kept rather than
    // stacked with a second one.
    if (loadingView())
        return;
    auto table = tableView();
    table->setUserInteractionEnabled(false);
    // The cover is laid over the table's content from its top, so a table that has been scrolled
    // down is brought back up first.
    if (table->contentOffset().y > 0)
        table->setContentOffset(Panelry::Point{table->contentOffset().x, 0});
    auto cover = Panelry::View::make();
    cover->setBackgroundColor(Panelry::Color::whiteColor());
    cover->setTranslatesAutoresizingMaskIntoConstraints(false);
    table->addSubview(cover);
    std::map<std::string, Panelry::ViewRef> views{{"v", cover}, {"table", table}};
    // The first two formats pin the cover to the table's edges; the last two make its height and
    // width equal to the table's.
    for (const char *format : {"V:|[v]|", "H:|[v]|", "V:[v(==table)]", "H:[v(==table)]"})
        table->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, views));
    loadingView_ = cover;
    auto spinner = std::make_shared<Panelry::ActivityIndicatorView>();
    spinner->setStyle(0);
    spinner->setTintColor(Panelry::Color::white(2.0 / 3.0));
    spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
    cover->addSubview(spinner);
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterX,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterX, 1, 0));
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterY,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterY, 1, 0));
    spinner->startAnimating();
}

void PLRBugFormTableViewController::stopSpinner() {
    // Touches are turned back on even when no cover is up, so calling this twice, or without
    // showSpinner, does no harm.
    tableView()->setUserInteractionEnabled(true);
    if (auto cover = loadingView())
        cover->removeFromSuperview();
    loadingView_.reset();
}

void PLRBugFormTableViewController::showLoadFailedAlert() {
    // The flag is cleared first so that a retry, or the next time the view appears, can begin a
    // new load.
    loading_ = false;
    stopSpinner();
    auto weak = weakSelf();
    showAlert(PLRLocalizedString("LOAD_FAILED_TITLE"), PLRLocalizedString("LOAD_FAILED_MESSAGE"),
              {Panelry::AlertAction::make(PLRLocalizedString("RETRY"), Panelry::AlertActionStyle::Default,
                                          [weak](Panelry::AlertAction &) {
                                              // Retrying begins again from the seed, even if only
                                              // the project details failed to load.
                                              if (auto editor = weak.lock())
                                                  editor->loadFromSeed();
                                          }),
               Panelry::AlertAction::make(PLRLocalizedString("CANCEL"), Panelry::AlertActionStyle::Cancel,
                                          [weak](Panelry::AlertAction &) {
                                              auto editor = weak.lock();
                                              if (!editor)
                                                  return;
                                              // A response is already held when the failure came
                                              // in the project step, and the editor's own dismiss
                                              // is used. If loading failed earlier there is no
                                              // response, and the stack is dismissed directly.
                                              if (editor->formResponse())
                                                  editor->dismiss();
                                              else
                                                  editor->dismissStack(nullptr);
                                          })});
}

void PLRBugFormTableViewController::showAlert(const std::string &title, const std::string &message,
                                              std::vector<Panelry::AlertActionRef> actions) {
    auto alert = Panelry::AlertController::make(title, message, Panelry::AlertStyle::Alert);
    for (auto &action : actions)
        alert->addAction(std::move(action));
    // Alerts go through the waiting path because a load can fail while the stack is still
    // animating onto the screen.
    presentWhenSettled(alert);
}

void PLRBugFormTableViewController::presentWhenSettled(const Panelry::ViewControllerRef &controller) {
    // A failure or a tap can come while the stack itself is still coming on screen or a dismissal
    // is under way: the screen waits for it rather than being refused.
    auto *root = stackRoot();
    const auto &shown = root->presentedViewController();
    // Presentation waits while the root is arriving or leaving, while the screen it presents is
    // leaving, or while any other transition is running.
    if (root->isBeingPresented() || root->isBeingDismissed() || (shown && shown->isBeingDismissed()) ||
        Panelry::Transitions::inFlight() > 0) {
        auto weak = weakSelf();
        // Each retry is queued on the main queue rather than looped, so the transition can
        // progress between attempts. The weak pointer ends the retries once the editor is gone,
        // and the controller is then never presented.
        platform::Queue::main()->async([weak, controller] {
            if (auto editor = weak.lock())
                editor->presentWhenSettled(controller);
        });
        return;
    }
    presentViewController(controller, true);
}

// ---- Keyboard ----

void PLRBugFormTableViewController::registerForKeyboardNotifications() {
    auto &center = platform::NotificationCenter::defaultCenter();
    // The handlers hold the editor weakly, so the notification center doesn't keep it alive
    // through them.
    auto weak = weakSelf();
    keyboardShownObserver_ = center.addObserver(Panelry::kKeyboardDidShowNotification, nullptr,
                                                [weak](const platform::Notification &n) {
                                                    if (auto editor = weak.lock())
                                                        editor->keyboardWasShown(n);
                                                });
    keyboardHiddenObserver_ = center.addObserver(Panelry::kKeyboardWillHideNotification, nullptr,
                                                 [weak](const platform::Notification &n) {
                                                     if (auto editor = weak.lock())
                                                         editor->keyboardWillBeHidden(n);
                                                 });
}

void PLRBugFormTableViewController::keyboardWasShown(const platform::Notification &notification) {
    double height = 0;
    // A notification without a frame, or with a frame that has no height, counts as height 0.
    if (const auto *frame = notification.userInfo.find(Panelry::kKeyboardFrameBeginUserInfoKey))
        height = frame->find("height") ? (*frame)["height"].asDouble().value_or(0) : 0;
    auto table = tableView();
    auto insets = table->contentInset();
    // Eight points of space are added above the keyboard: with no bottom inset beforehand, a
    // height of 216 gives 224.
    insets.bottom += height + 8;
    table->setContentInset(insets);
    auto weak = weakSelf();
    // Scrolling is queued as a separate main-queue operation, so it runs after the new inset is
    // set. The selection is read at that point, and with no row selected nothing scrolls.
    platform::OperationQueue::main().addOperation([weak] {
        auto editor = weak.lock();
        if (!editor)
            return;
        if (auto selected = editor->tableView()->indexPathForSelectedRow())
            editor->tableView()->scrollToRow(*selected, Panelry::ScrollPosition::None, true);
    });
}

void PLRBugFormTableViewController::keyboardWillBeHidden(const platform::Notification &) {
    auto table = tableView();
    auto insets = table->contentInset();
    // The bottom inset goes to zero rather than back to a remembered value, so any other bottom
    // inset set on this table would be lost here.
    insets.bottom = 0;
    table->setContentInset(insets);
}
