// ZTMSignInWidget: the two-row sign-in table (account row, password row) that the custom dialog puts
// into the host's own view. It owns its fields, applies the dialogs' edit tracking to them, limits the
// password to kMaxPasswordLength UTF-16 units, moves the focus on the return key and signs in from
// the password field's return key when its delegate allows it. _Modern and _Legacy give it the look
// of the newer and the older system generation.
//
// Invariants:
// - Views are made on first use; a field's accessor makes its cell (and so the field) when needed.
// - The widget reacts only to the undo managers of its own two fields.
// - The delegate is not retained. Main thread only.
#pragma once

#include "ZTMEditTracking.h"

#include <Zenthra/ZTMSignInFieldTags.h>

#include <Panelry/table_view.h>
#include <Panelry/text_input.h>

#include <foundation/notification_center.h>

#include <memory>

class ZTMSignInWidget;

class ZTMSignInWidgetDelegate {
public:
    virtual ~ZTMSignInWidgetDelegate() = default;
    // May the password field's return key start a sign-in.
    virtual bool shouldAuthenticateOnUserInput() = 0;
    virtual void onSignIn(ZTMSignInWidget &widget) = 0;
    // No control of the widget sends it in this system.
    virtual void onDorvask(ZTMSignInWidget &widget) = 0;
};

class ZTMSignInWidget : public std::enable_shared_from_this<ZTMSignInWidget>,
                        public Panelry::TableViewDataSource,
                        public Panelry::TableViewDelegate,
                        public Panelry::TextFieldDelegate {
public:
    // The longest password the fields accept, in UTF-16 units.
    static constexpr size_t kMaxPasswordLength = 32;

    // A new widget in the look of the running system.
    static std::shared_ptr<ZTMSignInWidget> widget();
    template <typename Variant> static std::shared_ptr<Variant> make() {
        auto w = std::shared_ptr<Variant>(new Variant());
        w->startObserving();
        return w;
    }
    ~ZTMSignInWidget() override;
    ZTMSignInWidget(const ZTMSignInWidget &) = delete;
    ZTMSignInWidget &operator=(const ZTMSignInWidget &) = delete;

    std::shared_ptr<ZTMSignInWidgetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZTMSignInWidgetDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<Panelry::TableView> &table();
    const Panelry::CellRef &accountEditCell();
    const Panelry::CellRef &passwordEditCell();
    const std::shared_ptr<Panelry::TextField> &accountField();
    const std::shared_ptr<Panelry::TextField> &passwordField();
    const std::shared_ptr<Panelry::Label> &accountLabel();

    // The origin of the table's frame; setting it keeps the table's size.
    Panelry::Point position();
    void setPosition(Panelry::Point position);

    void disableControls(bool disable);
    void checkTextFields();
    void onSignIn(Panelry::View *sender);

    ZTMEditTracking &editTracking() { return tracking_; }

    // ---- Text-field delegate ----
    void textFieldDidBeginEditing(Panelry::TextField &field) override;
    bool textFieldShouldChangeCharacters(Panelry::TextField &field, platform::TextRange range,
                                         const std::string &replacement) override;
    bool textFieldShouldClear(Panelry::TextField &field) override;
    bool textFieldShouldReturn(Panelry::TextField &field) override;

    // ---- Table ----
    int numberOfRows(Panelry::TableView &table, int section) override;
    Panelry::CellRef cellForRow(Panelry::TableView &table, Panelry::IndexPath path) override;
    std::optional<Panelry::IndexPath> willSelectRow(Panelry::TableView &table,
                                                    Panelry::IndexPath path) override;

protected:
    ZTMSignInWidget() = default;
    // Variant hooks, each run once right after the view is made.
    virtual void didMakeTable(Panelry::TableView &table) { (void)table; }
    virtual void didMakeAccountLabel(Panelry::Label &label) { (void)label; }
    virtual void didMakePasswordLabel(Panelry::Label &label) { (void)label; }
    virtual void didMakeField(Panelry::TextField &field) { (void)field; }

private:
    void startObserving();
    bool isAccount(const Panelry::TextField &field) const {
        return accountField_ && &field == accountField_.get();
    }
    std::shared_ptr<Panelry::TextField> makeField(int tag);

    std::weak_ptr<ZTMSignInWidgetDelegate> delegate_;
    std::shared_ptr<Panelry::TableView> table_;
    Panelry::CellRef accountEditCell_;
    Panelry::CellRef passwordEditCell_;
    std::shared_ptr<Panelry::TextField> accountField_;
    std::shared_ptr<Panelry::TextField> passwordField_;
    std::shared_ptr<Panelry::Label> accountLabel_;
    ZTMEditTracking tracking_;
    platform::ObserverToken undoObserver_;
    platform::ObserverToken redoObserver_;
};

class ZTMSignInWidget_Modern : public ZTMSignInWidget {
protected:
    friend class ZTMSignInWidget;
    ZTMSignInWidget_Modern() = default;
    void didMakeTable(Panelry::TableView &table) override;
    void didMakeAccountLabel(Panelry::Label &label) override;
    void didMakePasswordLabel(Panelry::Label &label) override;
    void didMakeField(Panelry::TextField &field) override;
};

class ZTMSignInWidget_Legacy : public ZTMSignInWidget {
protected:
    friend class ZTMSignInWidget;
    ZTMSignInWidget_Legacy() = default;
    void didMakeAccountLabel(Panelry::Label &label) override;
};
