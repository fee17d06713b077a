/*
 * Lays out the settings page as cards and keeps them in step with the controller. Widgets send
 * user actions to the controller, the controller emits changed() with flags, and render() redraws
 * the flagged parts from its state. Programmatic updates must not look like user actions, so they
 * run under signal blockers or beside signals that only the user triggers. The password dialog
 * follows the same path: it opens and closes according to lockAsking, and its callbacks lead back
 * into the controller.
 */
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/SettingsLab/LockPasswordDialog.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabLinkRow.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

// The order here is the order of the picker's rows, and a row's index leads back to the mode:
// index 3 is balanced. Rows must not be sorted or added on their own.
constexpr std::array<core::RoutingMode, 6> routingModes{
    core::RoutingMode::manual,         core::RoutingMode::localOnly,
    core::RoutingMode::cloudPreferred, core::RoutingMode::balanced,
    core::RoutingMode::costOptimized,  core::RoutingMode::performanceOptimized};
// Paired with the profile picker's rows in the same way: index 1 is balanced, the profile the
// state starts with.
constexpr std::array<local::InferenceProfile, 4> inferenceProfiles{
    local::InferenceProfile::performance, local::InferenceProfile::balanced,
    local::InferenceProfile::efficiency, local::InferenceProfile::adaptive};

// Gives the row of a value. A value missing from the array gives N, one past the last row, so an
// array has to list each value the state can hold.
template <class T, std::size_t N>
int indexIn(const std::array<T, N> &all, T value) {
    return static_cast<int>(std::find(all.begin(), all.end(), value) - all.begin());
}

// A section: its title and, 12 below, its card.
design::ZorvaCard *addSettingsSection(LabPage &page, const QString &title, double padding) {
    auto *section = new QWidget(&page);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(title, std::nullopt, section));
    auto *card = new design::ZorvaCard(padding, design::ZorvaRadius::lg, std::nullopt, section);
    column->addWidget(card);
    // The page takes the whole section, title included, while callers get just the card to fill.
    page.addSection(section);
    return card;
}

// The card's column. It fills the card: a column aligned to the card's top takes its height at
// its natural width, where wrapping texts would keep a line each.
QVBoxLayout &cardBody(design::ZorvaCard &card, double spacing) {
    card.content()->setAlignment(Qt::Alignment());
    auto *body = new QWidget(&card);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(spacing));
    card.addContent(body);
    return *column;
}

design::ZorvaText *caption(const QString &text, design::DynamicColor color, QWidget *parent) {
    return new design::ZorvaText(text, design::ZorvaFont::caption(), std::move(color), parent);
}

// A caption in the warning colour after its symbol.
QWidget *warningLabel(const QString &symbol, design::ZorvaText *&text, QWidget *parent) {
    auto *label = new QWidget(parent);
    auto *row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::s6));
    row->addWidget(new design::SymbolImage(symbol, design::ZorvaSpace::iconSmall,
                                           design::ZorvaColor::warning, label),
                   0, Qt::AlignTop);
    text = caption(QString(), design::ZorvaColor::warning, label);
    // The stretch gives the text the width left beside the symbol, which stays at the top when the
    // text wraps.
    row->addWidget(text, 1);
    return label;
}

// A picker with its title on the leading side.
QComboBox *picker(const QString &title, const char *identifier, QWidget *parent,
                  QVBoxLayout &column) {
    // Made without a parent; addLayout below gives it to the column, whose widget should be
    // `parent` or lie inside it.
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::md));
    line->addWidget(new design::ZorvaText(title, design::ZorvaFont::subheadline(),
                                          design::ZorvaColor::textPrimary, parent),
                    1);
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromUtf8(identifier));
    box->setAccessibleName(title);
    line->addWidget(box);
    // The title takes the spare width through its stretch of 1, which pushes the box to the
    // trailing edge.
    column.addLayout(line);
    return box;
}

} // namespace

SettingsLabView::SettingsLabView(AppModel &app, Push push, PamService service, QWidget *parent)
    : LabPage(QStringLiteral("Settings and privacy"), parent)
    , m_controller(std::make_unique<SettingsLabController>(app, std::move(service)))
    , m_push(std::move(push)) {
    const int md = design::pixels(design::ZorvaSpace::md);

    // Appearance.
    auto *appearanceCard =
        addSettingsSection(*this, QStringLiteral("Appearance"), design::ZorvaCard::defaultPadding);
    // Built in the order of allAppearances, since the handler below turns a segment's index back
    // into a value from that array.
    std::vector<QString> titles;
    for (const Appearance appearance : allAppearances) {
        titles.push_back(label(appearance));
    }
    m_appearance = new design::SegmentedControl(titles, appearanceCard);
    m_appearance->setObjectName(QStringLiteral("settings-appearance"));
    m_appearance->setAccessibleName(QStringLiteral("Appearance"));
    appearanceCard->addContent(m_appearance);
    connect(m_appearance, &design::SegmentedControl::currentChanged, this, [this](int index) {
        // at() checks the index, so one outside the three choices throws rather than reading past
        // the array.
        m_controller->setAppearance(allAppearances.at(static_cast<std::size_t>(index)));
    });

    // App lock.
    auto *lockCard =
        addSettingsSection(*this, QStringLiteral("App lock"), design::ZorvaCard::defaultPadding);
    // The reference stays valid after this constructor's locals are gone, because the column
    // belongs to a widget inside the card.
    QVBoxLayout &lockColumn = cardBody(*lockCard, design::ZorvaSpace::sm);
    auto *lockRow = new QWidget(lockCard);
    auto *lockLine = new QHBoxLayout(lockRow);
    lockLine->setContentsMargins(0, 0, 0, 0);
    lockLine->setSpacing(md);
    auto *lockLabel = new QVBoxLayout;
    lockLabel->setContentsMargins(0, 0, 0, 0);
    lockLabel->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    lockLabel->addWidget(new design::ZorvaText(lockSwitchTitle(), design::ZorvaFont::subheadline(),
                                               design::ZorvaColor::textPrimary, lockRow));
    lockLabel->addWidget(caption(lockFootnote(), design::ZorvaColor::textSecondary, lockRow));
    lockLine->addLayout(lockLabel, 1);
    m_lock = new QCheckBox(lockRow);
    m_lock->setObjectName(QStringLiteral("settings-app-lock"));
    m_lock->setAccessibleName(lockSwitchTitle());
    // The footnote is repeated as the description, so assistive technology links it to the switch
    // and not just to the text beside it.
    m_lock->setAccessibleDescription(lockFootnote());
    lockLine->addWidget(m_lock, 0, Qt::AlignTop);
    lockColumn.addWidget(lockRow);
    // Fills m_lockNoticeText as well; renderLock sets the text and decides whether the row is
    // visible.
    m_lockNotice =
        warningLabel(QStringLiteral("exclamationmark.triangle.fill"), m_lockNoticeText, lockCard);
    m_lockNotice->setObjectName(QStringLiteral("settings-lock-message"));
    lockColumn.addWidget(m_lockNotice);
    connect(m_lock, &QCheckBox::toggled, this, [this](bool on) {
        // The switch shows the lock's state; only a finished change moves it.
        {
            // By the time toggled arrives the box has already flipped. With the lock off, a click
            // gives on = true, the box goes back to unchecked, and setLock(true) starts the
            // change. The blocker keeps the correction from entering this handler again.
            const QSignalBlocker quiet(m_lock);
            m_lock->setChecked(m_controller->appLockEnabled());
        }
        m_controller->setLock(on);
    });

    // Defaults for new chats.
    auto *defaultsCard = addSettingsSection(*this, QStringLiteral("Defaults for new chats"),
                                            design::ZorvaCard::defaultPadding);
    defaultsCard->setObjectName(QStringLiteral("settings-defaults"));
    // One slot for the loading sign, the editor and the error notice, so they replace each other
    // in place while the caption below stays put.
    auto *defaultsBody = new QWidget(defaultsCard);
    m_defaultsSlot = new QVBoxLayout(defaultsBody);
    m_defaultsSlot->setContentsMargins(0, 0, 0, 0);
    // Kept for the life of the page and only hidden, as renderDefaults uses its parent widget as
    // the parent for the editor and the notice.
    m_defaultsLoading = new LabLoading(QStringLiteral("Loading…"), defaultsBody);
    m_defaultsLoading->setObjectName(QStringLiteral("settings-defaults-loading"));
    m_defaultsLoading->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    m_defaultsSlot->addWidget(m_defaultsLoading);
    QVBoxLayout &defaultsColumn = cardBody(*defaultsCard, design::ZorvaSpace::md);
    defaultsColumn.addWidget(defaultsBody);
    defaultsColumn.addWidget(
        caption(defaultsCaption(), design::ZorvaColor::textTertiary, defaultsCard));

    // Routing and on-device inference.
    auto *routingCard = addSettingsSection(*this, QStringLiteral("Routing and on-device inference"),
                                           design::ZorvaCard::defaultPadding);
    QVBoxLayout &routingColumn = cardBody(*routingCard, design::ZorvaSpace::md);
    m_routing = picker(QStringLiteral("Model choice for new chats"), "settings-routing",
                       routingCard, routingColumn);
    // Filled before activated is connected, and that signal reports user picks only, so adding
    // rows stores nothing.
    for (const core::RoutingMode mode : routingModes) {
        m_routing->addItem(toQString(core::title(mode)));
    }
    m_routingSummary = caption(QString(), design::ZorvaColor::textSecondary, routingCard);
    m_routingSummary->setObjectName(QStringLiteral("settings-routing-summary"));
    routingColumn.addWidget(m_routingSummary);
    routingColumn.addWidget(new LabDivider(routingCard));
    m_profile = picker(QStringLiteral("On-device profile"), "settings-inference-profile",
                       routingCard, routingColumn);
    for (const local::InferenceProfile profile : inferenceProfiles) {
        m_profile->addItem(toQString(local::title(profile)));
    }
    m_profileSummary = caption(QString(), design::ZorvaColor::textSecondary, routingCard);
    m_profileSummary->setObjectName(QStringLiteral("settings-profile-summary"));
    routingColumn.addWidget(m_profileSummary);
    m_profileNote =
        warningLabel(QStringLiteral("bolt.badge.clock"), m_profileNoteText, routingCard);
    m_profileNote->setObjectName(QStringLiteral("settings-profile-note"));
    routingColumn.addWidget(m_profileNote);
    routingColumn.addWidget(
        caption(profileCaption(), design::ZorvaColor::textSecondary, routingCard));
    // activated is sent for a user's pick and not for setCurrentIndex, so render() can move the
    // picker without a blocker and without storing the value again.
    connect(m_routing, &QComboBox::activated, this, [this](int index) {
        m_controller->chooseRouting(routingModes.at(static_cast<std::size_t>(index)));
    });
    // The same holds for the profile: what a read brings in is displayed but not sent back to the
    // engine.
    connect(m_profile, &QComboBox::activated, this, [this](int index) {
        m_controller->chooseProfile(inferenceProfiles.at(static_cast<std::size_t>(index)));
    });

    // Privacy.
    auto *privacyCard = addSettingsSection(*this, QStringLiteral("Privacy"), 0);
    privacyCard->content()->setSpacing(0);
    // The last field chooses the route: true opens the data page, false the about page.
    const struct {
        const char *title;
        const char *detail;
        const char *symbol;
        const char *identifier;
        bool data;
    } rows[] = {
        {"Your data", "Export everything, or delete by category", "externaldrive", "settings-data",
         true},
        {"About TEVK Zorva", "Version, privacy summary, acknowledgements", "info.circle",
         "settings-about", false},
    };
    for (const auto &row : rows) {
        auto *link = new LabLinkRow(QString::fromUtf8(row.title), QString::fromUtf8(row.detail),
                                    QString::fromUtf8(row.symbol), privacyCard);
        link->setObjectName(QString::fromUtf8(row.identifier));
        // row.data is copied into the handler, because the table is a local that ends with the
        // constructor.
        connect(link, &QAbstractButton::clicked, this, [this, data = row.data] {
            // An empty push function makes the links do nothing; calling it would throw.
            if (m_push) {
                m_push(data ? LabRoute::data() : LabRoute::about());
            }
        });
        privacyCard->addContent(link);
    }

    // Connected once the widgets exist, as render() uses them without null checks.
    connect(m_controller.get(), &SettingsLabController::changed, this, &SettingsLabView::render);
    // The complement of no flags sets them all, so this first pass draws each part from the
    // initial state. It also hides the two notice rows while they have no text.
    render(~SettingsChanges());
}

// The dialog is a child widget, so it would outlive m_controller, which goes with the members
// before the base class deletes its children. Dismissing it here empties the callbacks that hold
// the controller's raw pointer.
SettingsLabView::~SettingsLabView() {
    if (m_dialog) {
        m_dialog->dismiss();
    }
}

LockPasswordDialog *SettingsLabView::lockDialog() const {
    return m_dialog.data();
}

// Runs at each showing. loadDefaults returns early once the defaults are loaded, whereas
// loadRouting reads again and so picks up a mode or profile changed elsewhere.
void SettingsLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    m_controller->loadDefaults();
    m_controller->loadRouting();
}

// Several flags can arrive together, and each part is redrawn on its own. The lock part comes
// before lockAsking: when setLock sends both, the switch is already disabled when the dialog
// opens.
void SettingsLabView::render(SettingsChanges what) {
    const SettingsLabState &state = m_controller->state();
    if (what & SettingsChange::appearance) {
        // Without the blocker setCurrent could emit currentChanged and send the displayed value
        // back as a new choice.
        const QSignalBlocker quiet(m_appearance);
        m_appearance->setCurrent(indexIn(allAppearances, m_controller->appearance()));
    }
    if (what & SettingsChange::lock) {
        renderLock();
    }
    if (what & SettingsChange::defaults) {
        renderDefaults();
    }
    if (what & SettingsChange::routing) {
        m_routing->setCurrentIndex(indexIn(routingModes, state.defaultRouting));
        m_routingSummary->setText(QString::fromStdString(core::summary(state.defaultRouting)));
    }
    if (what & SettingsChange::profile) {
        m_profile->setCurrentIndex(indexIn(inferenceProfiles, state.profile));
        m_profileSummary->setText(QString::fromStdString(local::summary(state.profile)));
        // The note shares the profile flag, so a new snapshot note redraws the picker and summary
        // too, with unchanged values.
        m_profileNoteText->setText(state.profileNote.value_or(QString()));
        m_profileNote->setVisible(state.profileNote.has_value());
    }
    if (what & SettingsChange::lockAsking) {
        followAsking();
    }
}

void SettingsLabView::renderLock() {
    const SettingsLabState &state = m_controller->state();
    {
        const QSignalBlocker quiet(m_lock);
        // Read from the application's setting and not from the requested value, so a refused or
        // cancelled change leaves the switch where it was.
        m_lock->setChecked(m_controller->appLockEnabled());
    }
    // Disabled from the request until endLock, which covers the dialog, the password check and the
    // storing.
    m_lock->setEnabled(!state.lockBusy);
    m_lockNoticeText->setText(state.lockMessage.value_or(QString()));
    m_lockNotice->setVisible(state.lockMessage.has_value());
}

// Shows exactly one of three things: the editor once the defaults are loaded, the error notice
// after a failed read, or the loading sign otherwise. During a retry the old notice stays until
// the new result comes, because loadDefaults neither clears the error nor emits when it starts.
void SettingsLabView::renderDefaults() {
    const SettingsLabState &state = m_controller->state();
    if (state.defaultsLoaded) {
        if (m_editor == nullptr) {
            // Created on the first successful read, so it starts with the stored values and there
            // is nothing to edit before that.
            m_editor = new ParameterEditor(state.defaults, true, defaultsOutputCeiling,
                                           m_defaultsLoading->parentWidget());
            m_editor->setObjectName(QStringLiteral("settings-defaults-editor"));
            m_defaultsSlot->addWidget(m_editor);
            // An edit goes to setDefaults, which emits defaults and leads back here. The
            // comparison below then finds the editor equal to the state and leaves it alone, so
            // the round trip ends without resetting what the user is editing.
            connect(m_editor, &ParameterEditor::parametersChanged, m_controller.get(),
                    &SettingsLabController::setDefaults);
        } else if (m_editor->parameters() != state.defaults) {
            m_editor->setParameters(state.defaults);
        }
    }
    if (m_editor != nullptr) {
        m_editor->setVisible(state.defaultsLoaded);
    }
    // The pointer is emptied along with the deletion, so a success leaves no stale notice and a
    // second failure gets a new one with its own message.
    delete std::exchange(m_defaultsError, nullptr);
    if (!state.defaultsLoaded && state.defaultsError) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, QStringLiteral("The defaults could not be read"),
            *state.defaultsError, QStringLiteral("Try again"),
            [controller = m_controller.get()] { controller->loadDefaults(); },
            m_defaultsLoading->parentWidget());
        notice->setObjectName(QStringLiteral("settings-defaults-error"));
        m_defaultsSlot->addWidget(notice);
        m_defaultsError = notice;
    }
    m_defaultsLoading->setVisible(!state.defaultsLoaded && !state.defaultsError);
}

// Brings the dialog in line with lockAsking: a value means one should be open, absence means none
// should.
void SettingsLabView::followAsking() {
    const auto &asking = m_controller->state().lockAsking;
    if (!asking) {
        // dismiss() empties the callbacks before closing, so a change that ended elsewhere, such
        // as by locking the application, does not come back as a second cancel.
        if (m_dialog) {
            m_dialog->dismiss();
        }
        return;
    }
    // A repeated signal while the dialog is up keeps it, along with what has been typed.
    if (m_dialog) {
        return;
    }
    // The callbacks hold the controller and not the view. They need it alive when they run, which
    // the view's destructor ensures by dismissing the dialog first.
    SettingsLabController *controller = m_controller.get();
    m_dialog = new LockPasswordDialog(
        lockReason(*asking),
        [controller](SecretBuffer password) { controller->checkPassword(std::move(password)); },
        [controller] { controller->cancelLock(); }, this);
    // open() returns at once, so the answer arrives later through one of the callbacks and the
    // page goes on handling changes meanwhile.
    m_dialog->open();
}

} // namespace zorva::ui
