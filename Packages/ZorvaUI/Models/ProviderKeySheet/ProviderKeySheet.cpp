/*
 * Builds the key sheet for one provider and keeps it in step with the model library. The widgets
 * are created once, and a single refresh then derives their changing texts, enabled states and
 * visibility from the provider's state, the typed text, the working flag and the last outcome.
 * Saving and testing raise the working flag, wait for the library's future, record the outcome and
 * lower the flag again, which redraws the sheet. Removal goes through a confirmation and is
 * written so that it can finish after the sheet is gone.
 */
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeyPages.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva::ui {

using design::SymbolImage;
using design::Toast;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaText;

namespace {

// Counted in characters after trimming, and used to enable the save button: seven characters
// between spaces leave it disabled, eight enable it.
constexpr std::size_t minimumKeyLength = 8;

// A title on the leading side, its value trailing.
QWidget *valueRow(const QString &title, ZorvaText *&value, const char *name, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ZorvaText(title, ZorvaFont::body(), ZorvaColor::textPrimary, row), 1);
    // The label is handed back through the reference parameter, so the caller's member points at
    // it and refresh can fill in the text later.
    value = new ZorvaText({}, ZorvaFont::metricSmall(), ZorvaColor::textPrimary, row);
    value->setObjectName(QString::fromLatin1(name));
    value->setMaxLines(1);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(value);
    return row;
}

// Overwrites the bytes of a key before they are given back.
void wipe(std::string &key) {
    // The fill has to come first: after clear() the range from begin to end is empty and nothing
    // would be overwritten.
    std::fill(key.begin(), key.end(), '\0');
    key.clear();
}

} // namespace

ProviderKeySheet::ProviderKeySheet(core::ProviderKind kind, AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_app(app) {
    setObjectName(QStringLiteral("provider-key-sheet"));
    build();
    connect(&m_app.library(), &ModelLibrary::providersChanged, this, &ProviderKeySheet::refresh);
    // The library signal only reports later changes, so the first state is drawn here. It must
    // follow build(), because refresh() uses the widget pointers without checking them.
    refresh();
}

// Looks the provider up afresh on each call. A kind the library has no entry for gives a
// default-constructed state, and the returned copy does not change when the library does.
ProviderState ProviderKeySheet::state() const {
    const auto &providers = m_app.library().providers();
    const auto found = providers.find(m_kind);
    return found == providers.end() ? ProviderState{} : found->second;
}

// Creates and connects the widgets, leaving texts that depend on state empty for refresh() to
// fill. It is meant to run once, from the constructor.
void ProviderKeySheet::build() {
    const QString name = qtext(core::displayName(m_kind));
    auto *done = sheetButton(tr("Done"), {}, "key-done", this);
    // Closes the top-level window that contains the sheet, not just this widget.
    connect(done, &QPushButton::clicked, this, [this] { window()->close(); });
    QVBoxLayout *column = sheetFrame(
        *this, nullptr,
        new ZorvaText(tr("Provider key"), ZorvaFont::headline(), ZorvaColor::textPrimary), done);

    // Heading: one element for assistive tools.
    auto *heading = new QWidget(this);
    heading->setObjectName(QStringLiteral("key-heading"));
    {
        auto *row = new QHBoxLayout(heading);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::md));
        // The logo is built from a model reference, but only the provider kind is known here, so
        // "-" takes the model's place.
        row->addWidget(new ProviderLogo(core::ModelRef(m_kind, "-"), std::nullopt, 44, heading));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        auto *title = new ZorvaText(name, ZorvaFont::headline(), ZorvaColor::textPrimary, heading);
        title->setMaxLines(1);
        texts->addWidget(title);
        // Must stay a direct child of the heading: refresh() reaches the heading as this label's
        // parent to set its accessible name.
        m_keyLine = design::footnoteText({}, heading);
        m_keyLine->setObjectName(QStringLiteral("key-on-file"));
        texts->addWidget(m_keyLine);
        row->addLayout(texts, 1);
    }
    column->addWidget(design::formSection({}, {heading}, {}, this));

    m_key = new SecureKeyField(this);
    m_key->setObjectName(QStringLiteral("key-field"));
    // Each edit runs refresh(), which needs widgets created further down, such as m_save. Setting
    // the field's text inside build() before they exist would therefore dereference null pointers.
    connect(m_key, &QLineEdit::textChanged, this, &ProviderKeySheet::refresh);
    auto *pasteButton =
        sheetButton(tr("Paste from clipboard"), QStringLiteral("doc.on.clipboard"), nullptr, this);
    connect(pasteButton, &QPushButton::clicked, this, &ProviderKeySheet::paste);
    auto *saveRow = new QWidget(this);
    {
        auto *row = new QHBoxLayout(saveRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_save = sheetButton({}, {}, "key-save", saveRow);
        connect(m_save, &QPushButton::clicked, this, &ProviderKeySheet::save);
        row->addWidget(m_save, 1);
        m_progress = busyIndicator("key-progress", tr("Working"), saveRow);
        row->addWidget(m_progress);
    }
    column->addWidget(design::formSection(
        tr("API key"), {m_key, pasteButton, saveRow},
        tr("Stored in the %1 keyring on this device only (not synced). It is sent only to %2.")
            .arg(qtext(core::DeviceName::system), name),
        this));

    auto *resultLabel = new QWidget(this);
    {
        auto *row = new QHBoxLayout(resultLabel);
        row->setContentsMargins(0, 0, 0, 0);
        m_resultSymbol = new SymbolImage({}, 15, ZorvaColor::success, resultLabel);
        row->addWidget(m_resultSymbol);
        m_resultTitle =
            new ZorvaText({}, ZorvaFont::bodyEmphasis(), ZorvaColor::success, resultLabel);
        m_resultTitle->setObjectName(QStringLiteral("key-result-title"));
        row->addWidget(m_resultTitle, 1);
    }
    m_resultDetail = design::footnoteText({}, this);
    m_resultDetail->setObjectName(QStringLiteral("key-result-detail"));
    // These calls also set m_modelCount and m_credit. The rows are kept in members of their own so
    // that title and value can be hidden together.
    m_modelCountRow = valueRow(tr("Models available"), m_modelCount, "key-model-count", this);
    m_creditRow = valueRow(tr("Remaining credit"), m_credit, "key-credit", this);
    m_resultSection = design::formSection(
        {}, {resultLabel, m_resultDetail, m_modelCountRow, m_creditRow}, {}, this);
    m_resultSection->setObjectName(QStringLiteral("key-result"));
    column->addWidget(m_resultSection);

    m_test = sheetButton(tr("Test connection again"), QStringLiteral("arrow.clockwise"), "key-test",
                         this);
    connect(m_test, &QPushButton::clicked, this, &ProviderKeySheet::test);
    auto *removeButton = sheetButton(tr("Remove key"), QStringLiteral("trash"), "key-remove", this);
    connect(removeButton, &QPushButton::clicked, this, &ProviderKeySheet::confirmRemove);
    // Test and remove sit in one section because both need a stored key; refresh() shows or hides
    // them together.
    m_keyActions = design::formSection({}, {m_test, removeButton}, {}, this);
    m_keyActions->setObjectName(QStringLiteral("key-actions"));
    column->addWidget(m_keyActions);

    QList<QWidget *> facts;
    // The link is left out for kinds without a key page. Its label shows the page's host, so the
    // Anthropic page reads "Create a key at console.anthropic.com".
    if (const auto page = keyConsoleURL(m_kind)) {
        const QString host = page->host().isEmpty() ? name : page->host();
        auto *link = sheetButton(tr("Create a key at %1").arg(host),
                                 QStringLiteral("arrow.up.right.square"), "key-console", this);
        link->setFlat(true);
        // The URL is copied into the handler, since the optional it comes from ends with this
        // block, long before a click.
        connect(link, &QPushButton::clicked, this, [page = *page] { openWebLink(page); });
        facts.push_back(link);
    }
    auto *note = design::footnoteText(dataNote(m_kind), this);
    note->setObjectName(QStringLiteral("key-data-note"));
    facts.push_back(note);
    column->addWidget(design::formSection(tr("About this provider"), facts, {}, this));
    // Takes up the spare height at the bottom, so the sections stay together at the top.
    column->addStretch(1);
}

// Safe to call at any time after build(), and runs on library changes, on every edit of the key
// field and through setWorking(). It changes the field's placeholder but not its text, so it does
// not trigger itself through textChanged.
void ProviderKeySheet::refresh() {
    const ProviderState current = state();
    const QString keyLine =
        current.hasKey
            ? tr("Key on file: %1").arg(current.maskedKey ? qtext(*current.maskedKey) : tr("saved"))
            : tr("No key saved");
    m_keyLine->setText(keyLine);
    // The heading's accessible name joins the provider's name and the key line, so it has to be
    // set again whenever that line changes.
    if (QWidget *heading = m_keyLine->parentWidget()) {
        heading->setAccessibleName(qtext(core::displayName(m_kind)) + QStringLiteral(", ") +
                                   keyLine);
    }
    const QString fieldTitle =
        current.hasKey ? tr("Replace with a new key") : tr("Paste your API key");
    m_key->setPlaceholderText(fieldTitle);
    m_key->setAccessibleName(fieldTitle);
    m_save->setText(current.hasKey ? tr("Replace and test") : tr("Save and test"));
    const std::string typed = utf8(m_key->text());
    const bool longEnough =
        core::text::characterCount(core::text::trimmed(typed)) >= minimumKeyLength;
    // Needs both conditions: a long enough key typed during a running save or test leaves the
    // button disabled until that operation ends.
    m_save->setEnabled(longEnough && !m_working);
    m_progress->setVisible(m_working);
    m_test->setEnabled(!m_working);
    m_keyActions->setVisible(current.hasKey);

    // A connection result takes precedence over a store failure. With neither, the old texts stay
    // in the widgets, but the section is hidden below.
    if (m_result) {
        const bool ok = m_result->ok;
        m_resultSymbol->setSymbol(ok ? QStringLiteral("checkmark.circle.fill")
                                     : QStringLiteral("xmark.octagon.fill"));
        m_resultSymbol->setColor(ok ? ZorvaColor::success : ZorvaColor::danger);
        m_resultTitle->setText(ok ? tr("Connection works") : tr("Connection failed"));
        m_resultTitle->setColor(ok ? ZorvaColor::success : ZorvaColor::danger);
        m_resultDetail->setText(qtext(m_result->detail));
        // Visibility is set for every result, not only when a count is present, so a row shown for
        // an earlier result disappears when the new one lacks the value. The credit row works the
        // same way.
        m_modelCountRow->setVisible(m_result->modelCount.has_value());
        if (m_result->modelCount) {
            m_modelCount->setText(QString::number(*m_result->modelCount));
        }
        m_creditRow->setVisible(m_result->remainingCreditUSD.has_value());
        if (m_result->remainingCreditUSD) {
            m_credit->setText(qtext(core::CostEstimate::format(*m_result->remainingCreditUSD)));
        }
    } else if (m_storeFailure) {
        m_resultSymbol->setSymbol(QStringLiteral("xmark.octagon.fill"));
        m_resultSymbol->setColor(ZorvaColor::danger);
        m_resultTitle->setText(tr("Key not stored"));
        m_resultTitle->setColor(ZorvaColor::danger);
        m_resultDetail->setText(*m_storeFailure);
        // A failed store has no count or credit, and rows left visible by an earlier result would
        // otherwise remain.
        m_modelCountRow->setVisible(false);
        m_creditRow->setVisible(false);
    }
    m_resultSection->setVisible(m_result.has_value() || m_storeFailure.has_value());
}

// Changes the flag and redraws in one step. Callers record the outcome before passing false, so a
// single refresh shows the result and enables the buttons together.
void ProviderKeySheet::setWorking(bool working) {
    m_working = working;
    refresh();
}

// Hands the typed key to the library and returns at once; the outcome arrives in the callback. An
// empty status means that no key was stored, while a status with ok false means that the
// connection check failed.
void ProviderKeySheet::save() {
    // The disabled button does not cover direct calls to this public method, so a second save
    // during a running save or test is stopped here.
    if (m_working) {
        return;
    }
    std::string key = utf8(m_key->takeKey());
    setWorking(true);
    QFuture<std::optional<core::ConnectionStatus>> saving = setKey(m_app.library(), key, m_kind);
    // The local copy is overwritten as soon as setKey returns its future, without waiting for the
    // save to end, so setKey must not go on referring to this string.
    wipe(key);
    afterFinish(std::move(saving), *this, [this](std::optional<core::ConnectionStatus> status) {
        m_result = std::move(status);
        // Cleared on every outcome, so a failure from an earlier save cannot reappear once
        // m_result is empty.
        m_storeFailure.reset();
        if (!m_result) {
            // Nothing was stored: say why, from the provider's state.
            const ProviderState current = state();
            if (current.error) {
                m_storeFailure = qtext(current.error->message());
            }
        }
        setWorking(false);
    });
}

// Passes only the provider kind to the library, so text typed in the field plays no part. It
// shares the working flag with save(), which keeps the two from overlapping.
void ProviderKeySheet::test() {
    if (m_working) {
        return;
    }
    setWorking(true);
    // The ui:: qualifier is needed: inside the class, plain refresh would find the member that
    // redraws the sheet.
    afterFinish(ui::refresh(m_app.library(), m_kind), *this,
                [this](std::optional<core::ConnectionStatus> status) {
                    m_result = std::move(status);
                    m_storeFailure.reset();
                    setWorking(false);
                });
}

// Puts the trimmed clipboard text in the field without saving it. A clipboard holding only
// whitespace counts as empty and leaves the field as it was.
void ProviderKeySheet::paste() {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString pasted = clipboard != nullptr ? clipboard->text() : QString();
    const QString trimmed = qtext(core::text::trimmed(utf8(pasted)));
    if (trimmed.isEmpty()) {
        ui::show(m_app, tr("The clipboard is empty."), Toast::Kind::error);
        return;
    }
    // Replaces whatever was typed. The textChanged signal then runs refresh(), which decides
    // whether the key is long enough to save.
    m_key->setText(trimmed);
}

void ProviderKeySheet::confirmRemove() {
    // The QPointer turns null when the message box is destroyed, so a repeated press is ignored
    // while one exists and a later press can open a new one.
    if (m_confirmation) {
        return;
    }
    const QString name = qtext(core::displayName(m_kind));
    m_confirmation = design::confirmAction(
        this, tr("Remove the %1 key?").arg(name),
        tr("The key is deleted from the keyring. Existing chats are kept but cannot continue with "
           "this provider until a key is added again."),
        tr("Remove key"), design::ConfirmKind::destructive, [this] { remove(); },
        {.name = QStringLiteral("key-remove"), .warning = true});
}

void ProviderKeySheet::remove() {
    // The sheet may go meanwhile; the removal and its toast do not depend on it.
    AppModel *app = &m_app;
    // Becomes null if the sheet is destroyed before the removal ends. The continuation captures
    // this and the app pointer instead of the raw sheet, so the app model must outlive the
    // removal.
    QPointer<ProviderKeySheet> self(this);
    removeKey(m_app.library(), m_kind).then([app, self](std::optional<core::ZorvaError> failure) {
        if (failure) {
            // The key is still stored: the key form stays.
            ui::show(*app, tr("The key was not removed: %1").arg(qtext(failure->message())),
                     Toast::Kind::error);
            return;
        }
        if (self) {
            // The last outcome described the key that is now gone, so it is dropped before the
            // redraw. The toast below appears whether or not the sheet still exists.
            self->m_result.reset();
            self->m_storeFailure.reset();
            self->refresh();
        }
        ui::show(*app, tr("Key removed"), Toast::Kind::success);
    });
}

// Puts the cursor in the key field on the first showing if no key is stored. The flag is set
// before the key is checked, so later showings never move the focus, even if the key has been
// removed by then.
void ProviderKeySheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        if (!state().hasKey) {
            m_key->setFocus(Qt::OtherFocusReason);
        }
    }
}

} // namespace zorva::ui
