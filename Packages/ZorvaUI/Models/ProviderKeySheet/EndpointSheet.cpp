/*
 * Edits one custom endpoint in a form and saves or deletes it through the model library. The
 * fields are built once and write what the user types into m_draft, while refresh derives
 * visibility, labels and enabled states from the draft and a few flags. Saving and deleting run
 * asynchronously, and their results come back to the sheet only while it exists. A second copy,
 * m_stored, holds the last stored state, so the sheet can tell whether leaving would lose input.
 */
#include "ZorvaUI/Models/ProviderKeySheet/EndpointSheet.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FormSection.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/DiscardChanges.hpp"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace zorva::ui {

using core::text::TrimSet;
using design::SymbolImage;
using design::Toast;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaText;

namespace {

// For text that must stay exactly as typed, such as addresses, model IDs and header names: the
// hints ask input methods not to predict or capitalise. The placeholder doubles as the accessible
// name unless the caller sets another.
QLineEdit *verbatimField(const QString &placeholder, const char *name, QWidget *parent) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhPreferLatin);
    return field;
}

std::string blanksTrimmed(const std::string &text) {
    return std::string(core::text::trimmed(text, TrimSet::blanks));
}

// Runs `step` with the operation's failure (null on success) once it ends, while `owner`
// exists; a cancelled operation runs nothing.
template <class Step>
void afterSettled(QFuture<void> future, QObject &owner, Step step) {
    // The continuation takes the future itself and not its result, so it also runs after a failure
    // or a cancellation and can tell them apart. The QPointer turns null when the owner is
    // destroyed.
    future.then([owner = QPointer<QObject>(&owner), step = std::move(step)](QFuture<void> ended) {
        if (!owner) {
            return;
        }
        // A failed future reads as cancelled too: its failure comes first.
        try {
            // The future has already ended, so this does not block; it is called to rethrow the
            // stored exception.
            ended.waitForFinished();
        } catch (...) {
            // Must be taken inside the catch block, where the exception is still current.
            step(std::current_exception());
            return;
        }
        if (!ended.isCanceled()) {
            step(std::exception_ptr());
        }
    });
}

} // namespace

// m_stored is copied from m_draft and not from the parameter, which has been moved from by then;
// this needs m_draft to be declared before m_stored. In the body, build comes first because
// refresh uses the widgets it makes.
EndpointSheet::EndpointSheet(EndpointDraft draft, AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_draft(std::move(draft))
    , m_stored(m_draft) {
    setObjectName(QStringLiteral("endpoint-sheet"));
    build();
    refresh();
    askKeyOnFile();
}

void EndpointSheet::build() {
    auto *cancel = sheetButton(tr("Cancel"), {}, "endpoint-cancel", this);
    connect(cancel, &QPushButton::clicked, this, [this] { window()->close(); });
    // Save and the progress indicator share this place in the header; refresh shows one or the
    // other.
    auto *confirm = new QWidget(this);
    {
        auto *row = new QHBoxLayout(confirm);
        row->setContentsMargins(0, 0, 0, 0);
        m_save = sheetButton(tr("Save"), {}, "endpoint-save", confirm);
        connect(m_save, &QPushButton::clicked, this, &EndpointSheet::save);
        row->addWidget(m_save);
        m_progress = busyIndicator("endpoint-progress", tr("Saving"), confirm);
        row->addWidget(m_progress);
    }
    m_title = new ZorvaText({}, ZorvaFont::headline(), ZorvaColor::textPrimary);
    m_title->setObjectName(QStringLiteral("endpoint-title"));
    QVBoxLayout *column = sheetFrame(*this, cancel, m_title, confirm);

    m_name = verbatimField(tr("Name"), "endpoint-name", this);
    m_name->setText(qtext(m_draft.profile.name));
    // textEdited reports only the user's typing, so the setText calls here and in save() do not
    // come back as edits. The name also needs a refresh, because Save is enabled by it.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_draft.profile.name = utf8(text);
        refresh();
    });
    m_url = verbatimField(tr("https://host/v1"), "endpoint-url", this);
    m_url->setAccessibleName(tr("Base URL"));
    m_url->setInputMethodHints(m_url->inputMethodHints() | Qt::ImhUrlCharactersOnly);
    m_url->setText(qtext(m_draft.profile.baseURL));
    connect(m_url, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_draft.profile.baseURL = utf8(text); });
    m_defaultModel =
        verbatimField(tr("Default model ID (optional)"), "endpoint-default-model", this);
    m_defaultModel->setText(qtext(m_draft.profile.defaultModelID.value_or(std::string())));
    // An emptied field becomes no value and not an empty string. Typing a model ID and deleting it
    // again thus leaves a draft without a default model equal to the stored one.
    connect(m_defaultModel, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_draft.profile.defaultModelID =
            text.isEmpty() ? std::nullopt : std::optional<std::string>(utf8(text));
    });
    column->addWidget(
        design::formSection(tr("Endpoint"), {m_name, m_url, m_defaultModel},
                            tr("The base URL up to the version segment. TEVK Zorva calls "
                               "/chat/completions and /models under it."),
                            this));

    m_keyLabel = design::footnoteText({}, this);
    m_keyLabel->setObjectName(QStringLiteral("endpoint-key-label"));
    m_key = new SecureKeyField(this);
    m_key->setObjectName(QStringLiteral("endpoint-key"));
    column->addWidget(design::formSection(tr("Authentication"), {m_keyLabel, m_key},
                                          tr("Sent as a Bearer token. Stored in the keyring."),
                                          this));

    m_insecure = new QCheckBox(tr("Allow plain HTTP on my local network"), this);
    m_insecure->setObjectName(QStringLiteral("endpoint-insecure"));
    m_insecure->setChecked(m_draft.profile.allowInsecureHTTP);
    // clicked fires for the user's action but not for setChecked, so setAllowInsecure can set the
    // box itself without being called again.
    connect(m_insecure, &QCheckBox::clicked, this, &EndpointSheet::setAllowInsecure);
    column->addWidget(design::formSection(
        {}, {m_insecure},
        tr("Off by default. Plain HTTP is unencrypted: anyone on the same network can "
           "read your prompts and key. It is only ever allowed for addresses on your "
           "own network."),
        this));

    // The header rows have a container of their own, so showHeaders can empty it without touching
    // the input row below.
    auto *rows = new QWidget(this);
    m_headerRows = new QVBoxLayout(rows);
    m_headerRows->setContentsMargins(0, 0, 0, 0);
    auto *addRow = new QWidget(this);
    {
        auto *row = new QHBoxLayout(addRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_headerName = verbatimField(tr("Header"), "endpoint-header-name", addRow);
        m_headerValue = verbatimField(tr("Value"), "endpoint-header-value", addRow);
        m_addHeader =
            sheetButton({}, QStringLiteral("plus.circle.fill"), "endpoint-header-add", addRow);
        m_addHeader->setAccessibleName(tr("Add header"));
        m_addHeader->setToolTip(tr("Add header"));
        // textChanged, unlike textEdited, also reports the clearing in addHeader, so the add
        // button is disabled again with the empty field.
        connect(m_headerName, &QLineEdit::textChanged, this, &EndpointSheet::refresh);
        connect(m_addHeader, &QPushButton::clicked, this, &EndpointSheet::addHeader);
        row->addWidget(m_headerName, 1);
        row->addWidget(m_headerValue, 1);
        row->addWidget(m_addHeader);
    }
    column->addWidget(
        design::formSection(tr("Extra headers (advanced)"), {rows, addRow},
                            tr("For non-secret headers only. Credentials belong in the key "
                               "field."),
                            this));

    auto *problem = new QWidget(this);
    {
        auto *row = new QHBoxLayout(problem);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new SymbolImage(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                       ZorvaColor::danger, problem),
                       0, Qt::AlignTop);
        m_problemText = new ZorvaText({}, ZorvaFont::footnote(), ZorvaColor::danger, problem);
        m_problemText->setObjectName(QStringLiteral("endpoint-problem-text"));
        row->addWidget(m_problemText, 1);
    }
    m_problemSection = design::formSection({}, {problem}, {}, this);
    m_problemSection->setObjectName(QStringLiteral("endpoint-problem"));
    column->addWidget(m_problemSection);

    auto *deleteButton =
        sheetButton(tr("Delete endpoint"), QStringLiteral("trash"), "endpoint-delete", this);
    connect(deleteButton, &QPushButton::clicked, this, &EndpointSheet::deleteEndpoint);
    m_deleteSection = design::formSection({}, {deleteButton}, {}, this);
    column->addWidget(m_deleteSection);
    column->addStretch(1);
    // The header rows are not part of refresh; whoever changes extraHeaders has to call this as
    // well.
    showHeaders();
}

// Brings the widgets in line with the draft and the flags. It changes no state, so it can be
// called at any time after build; call it after changing the name, isNew, m_working, m_problem or
// m_keyOnFile.
void EndpointSheet::refresh() {
    m_title->setText(m_draft.isNew ? tr("New endpoint") : tr("Edit endpoint"));
    const QString keyLabel =
        m_keyOnFile ? tr("Key on file. Enter a new one to replace it") : tr("API key (optional)");
    // The label above the field names it; the empty field does not repeat it.
    m_keyLabel->setText(keyLabel);
    m_key->setAccessibleName(keyLabel);
    m_save->setVisible(!m_working);
    // A name of blanks only counts as empty, the same test save() makes.
    m_save->setEnabled(!blanksTrimmed(m_draft.profile.name).empty());
    m_progress->setVisible(m_working);
    m_addHeader->setEnabled(!blanksTrimmed(utf8(m_headerName->text())).empty());
    m_problemSection->setVisible(m_problem.has_value());
    if (m_problem) {
        m_problemText->setText(*m_problem);
        m_problemSection->setAccessibleName(*m_problem);
    }
    m_deleteSection->setVisible(!m_draft.isNew);
}

// Removes the rows and makes them again from the draft, so what is shown cannot drift from what
// will be saved.
void EndpointSheet::showHeaders() {
    while (QLayoutItem *item = m_headerRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A map: ascending by name, letter case kept apart.
    for (const auto &[name, value] : m_draft.profile.extraHeaders) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("endpoint-header-row"));
        // Lets the keyboard reach a row, which the menu key needs to open the context menu.
        row->setFocusPolicy(Qt::StrongFocus);
        row->setAccessibleName(qtext(name));
        row->setAccessibleDescription(qtext(value));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *nameText =
            new ZorvaText(qtext(name), ZorvaFont::body(), ZorvaColor::textPrimary, row);
        nameText->setMaxLines(1);
        layout->addWidget(nameText, 1);
        auto *valueText =
            new ZorvaText(qtext(value), ZorvaFont::body(), ZorvaColor::textSecondary, row);
        valueText->setMaxLines(1);
        valueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(valueText, 1);
        // The row's trailing action, from its context menu (right click or the menu key).
        auto *remove = new QAction(tr("Delete"), row);
        remove->setIcon(design::ZorvaSymbols::icon(QStringLiteral("trash"), 16, ZorvaColor::danger,
                                                   devicePixelRatioF()));
        remove->setObjectName(QStringLiteral("endpoint-header-delete"));
        // Holds its own copy of the name, not a reference into the map whose entry is going to be
        // erased.
        connect(remove, &QAction::triggered, this, [this, name = name] { removeHeader(name); });
        row->addAction(remove);
        row->setContextMenuPolicy(Qt::ActionsContextMenu);
        m_headerRows->addWidget(row);
    }
}

// Blanks around the name are dropped, while the value is taken as typed. Adding a name that is
// already there replaces its value; "X-Team" and "x-team" are two entries.
void EndpointSheet::addHeader() {
    const std::string name = blanksTrimmed(utf8(m_headerName->text()));
    if (name.empty()) {
        return;
    }
    m_draft.profile.extraHeaders.insert_or_assign(name, utf8(m_headerValue->text()));
    // Both fields count as unsaved input in hasUnsavedInput, so they are emptied once their
    // content is in the draft.
    m_headerName->clear();
    m_headerValue->clear();
    showHeaders();
    refresh();
}

void EndpointSheet::removeHeader(const std::string &name) {
    m_draft.profile.extraHeaders.erase(name);
    showHeaders();
    refresh();
}

// Switching off takes effect at once, switching on needs a confirmation. The click has already
// ticked the box, so it is first set back to the draft's value and stays there if the question is
// declined.
void EndpointSheet::setAllowInsecure(bool allow) {
    if (!allow) {
        m_draft.profile.allowInsecureHTTP = false;
        m_insecure->setChecked(false);
        return;
    }
    // Only the confirmation turns it on.
    m_insecure->setChecked(m_draft.profile.allowInsecureHTTP);
    // One question at a time: while one is held here, another click only resets the box.
    if (m_confirmation) {
        return;
    }
    m_confirmation = design::confirmAction(
        this, tr("Allow unencrypted HTTP?"),
        tr("Prompts, answers and the API key will travel unencrypted on your local network."),
        tr("Allow for this endpoint"), design::ConfirmKind::destructive,
        [this] {
            // The draft is what gets saved and the box only shows it, so the two are set together.
            m_draft.profile.allowInsecureHTTP = true;
            m_insecure->setChecked(true);
        },
        {.name = QStringLiteral("endpoint-insecure"), .warning = true});
}

// The answer arrives later and only changes the label above the key field, so the form can be used
// in the meantime. The stored key itself is not fetched into the field.
void EndpointSheet::askKeyOnFile() {
    afterFinish(askEndpointHasKey(m_app.library(), m_draft.id()), *this, [this](bool onFile) {
        m_keyOnFile = onFile;
        refresh();
    });
}

// The key and a header typed but not yet added are not part of the draft, so their fields are
// checked separately.
bool EndpointSheet::hasUnsavedInput() const {
    return m_draft != m_stored || !m_key->text().isEmpty() || !m_headerName->text().isEmpty() ||
           !m_headerValue->text().isEmpty();
}

// True means the caller may leave right away, and `leave` is not used. False means a question has
// been opened and `leave` was handed to it.
bool EndpointSheet::mayLeave(std::function<void()> leave) {
    if (!hasUnsavedInput()) {
        return true;
    }
    askToDiscardChanges(this, QStringLiteral("endpoint-discard"), std::move(leave));
    return false;
}

void EndpointSheet::save() {
    // The button is hidden or disabled in these cases too; the test here covers other ways of
    // calling, such as a second call while the first save is running.
    if (m_working || blanksTrimmed(m_draft.profile.name).empty()) {
        return;
    }
    m_working = true;
    // Trimmed in the draft and then written back to the fields, so what is stored and what is
    // shown agree: " Lab " is saved and displayed as "Lab".
    m_draft.profile.name = blanksTrimmed(m_draft.profile.name);
    m_draft.profile.baseURL = blanksTrimmed(m_draft.profile.baseURL);
    m_name->setText(qtext(m_draft.profile.name));
    m_url->setText(qtext(m_draft.profile.baseURL));
    refresh();
    std::string key = utf8(m_key->text());
    QFuture<void> saving = saveEndpoint(m_app.library(), m_draft.profile, key);
    // Overwrites this local copy once it has been handed over, so nothing may read the buffer
    // after the call returns. The field keeps its text until saved(), and a failed save can be
    // repeated without typing the key again.
    std::fill(key.begin(), key.end(), '\0');
    afterSettled(std::move(saving), *this, [this](const std::exception_ptr &failure) {
        m_working = false;
        if (failure) {
            // The sheet stays open with the message, and the draft still differs from m_stored.
            m_problem = qtext(core::ZorvaError::wrap(failure).message());
            refresh();
            return;
        }
        saved();
    });
}

// The order matters: the key field is cleared and isNew reset before m_stored takes its copy, so
// that hasUnsavedInput no longer reports what was just saved. A header typed but not added still
// counts.
void EndpointSheet::saved() {
    m_key->clearKey();
    m_draft.isNew = false;
    m_stored = m_draft;
    // Asked again, since the save may have stored a key and the label should then offer to replace
    // it.
    askKeyOnFile();
    // The profile is stored by now, but the library may hold a failed model list request for it.
    // Then the sheet stays open to show the reason, and neither the toast nor the close below
    // happens.
    const auto &errors = m_app.library().endpointErrors();
    const auto listing = errors.find(m_draft.id());
    if (listing != errors.end()) {
        m_problem = tr("Saved, but the server did not answer the model list request: %1")
                        .arg(qtext(listing->second.message()));
        refresh();
        return;
    }
    refresh();
    // Shown through the app model and not in the sheet, which closes next. The ui:: prefix is
    // needed because the widget's own show() would hide this function.
    ui::show(m_app, tr("Endpoint saved"), Toast::Kind::success);
    window()->close();
}

// The ui:: prefix reaches the free function, which this method's name hides. The callback takes
// the future and not a result, so that it also sees a failure.
void EndpointSheet::deleteEndpoint() {
    afterFinish(
        ui::deleteEndpoint(m_app.library(), m_draft.id()), *this, [this](QFuture<void> deleted) {
            try {
                deleted.waitForFinished();
            } catch (...) {
                ui::show(m_app,
                         tr("The endpoint was removed, but its key could not be removed "
                            "from the keyring: %1")
                             .arg(QString::fromStdString(
                                 core::ZorvaError::wrap(std::current_exception()).message())),
                         Toast::Kind::error);
            }
            // Reached after a failure too: by then only removing the key has failed and the
            // endpoint is gone, so there is nothing left to edit.
            window()->close();
        });
}

} // namespace zorva::ui
