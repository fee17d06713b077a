/*
 * Builds the data page and redraws it from the controller's state. The constructor stacks a
 * notice, the export section and the delete section, then listens to `changed`, whose flags decide
 * what is rebuilt. Clicks only call the controller; the dialog and the share sheet open when the
 * state asks for them, and their closing is reported back so that the state is cleared. The row
 * widgets lie in the order of allDataControlsKinds, so an index means the same kind in both
 * arrays.
 */
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/LabActionRow.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

constexpr double trashPoints = 15;

// Hands the column out through `layout` as well, because callers fill it after the box is made;
// the export section even keeps it to swap its title later.
QWidget *dataSectionColumn(QWidget *parent, QVBoxLayout *&layout) {
    auto *box = new QWidget(parent);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    return box;
}

} // namespace

DataControlsView::DataControlsView(AppModel &app, QWidget *parent)
    : LabPage(QStringLiteral("Your data"), parent)
    , m_controller(new DataControlsController(app, this)) {
    setObjectName(QStringLiteral("data-page"));
    auto *notice = new design::NoticeCard(design::NoticeCard::Kind::info, dataNoticeTitle(),
                                          dataNoticeMessage(), std::nullopt, nullptr, this);
    notice->setObjectName(QStringLiteral("data-notice"));
    addSection(notice);
    addSection(exportSection());
    addSection(deleteSection());

    connect(m_controller, &DataControlsController::changed, this, [this](DataControlsChanges what) {
        // The flag is also raised when the question is cleared, so the state is tested too. While
        // a dialog is open no second one appears, even if another kind is asked for.
        if (what.testFlag(DataControlsChange::pending) && m_controller->state().pending &&
            !m_confirmation) {
            askToConfirm();
        }
        // endSharing() raises the same flag with nothing shared, which must not open a sheet.
        if (what.testFlag(DataControlsChange::shared) && m_controller->state().shared) {
            presentShared();
        }
        if (what.testFlag(DataControlsChange::storage)) {
            renderExportTitle();
        }
        // The cards are rebuilt only for these two flags; other changes leave a shown notice in
        // place.
        if (what & (DataControlsChange::report | DataControlsChange::failure)) {
            renderNotices();
        }
        render();
    });
    // No signal has arrived yet, so the first drawing is done by hand. It must follow the
    // sections, which create the column, button and rows used here. Notices need no call, as a new
    // state has neither report nor failure.
    renderExportTitle();
    render();
}

DataControlsView::~DataControlsView() {
    // The dialog can be destroyed later, by the base class deleting its children, when this
    // class's part of the page is already gone. Its `destroyed` signal must not reach the page's
    // callbacks then.
    if (m_confirmation) {
        m_confirmation->disconnect(this);
    }
    if (m_sheet) {
        m_sheet->disconnect(this);
    }
}

QMessageBox *DataControlsView::confirmation() const noexcept {
    return m_confirmation;
}

ZorvaSheet *DataControlsView::shareSheet() const noexcept {
    return m_sheet;
}

QWidget *DataControlsView::exportSection() {
    // The column is kept in a member because the title is not made here: renderExportTitle() puts
    // it above the card.
    QWidget *section = dataSectionColumn(this, m_exportColumn);
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, section);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    card->content()->setAlignment(Qt::Alignment());
    auto *explanation = new design::ZorvaText(
        QStringLiteral(
            "Writes one JSON file with every record (conversations, comparisons, agents, "
            "templates, usage, memories, settings) and a folder with the attachment "
            "files, then opens the share sheet. The export is not encrypted: keep it "
            "somewhere you trust."),
        design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary, card);
    explanation->setMaxLines(0);
    card->addContent(explanation);
    m_export = new design::ZorvaButton(QStringLiteral("Export all data"),
                                       design::ZorvaPrimaryButtonStyle{.destructive = false}, card);
    m_export->setObjectName(QStringLiteral("data-export-all"));
    // With an alignment given, the button keeps its own width instead of stretching across the
    // card.
    card->content()->addWidget(m_export, 0, Qt::AlignLeft);
    connect(m_export, &QAbstractButton::clicked, this, [this] { m_controller->export_(); });
    m_exportColumn->addWidget(card);
    return section;
}

QWidget *DataControlsView::deleteSection() {
    QVBoxLayout *layout = nullptr;
    QWidget *section = dataSectionColumn(this, layout);
    layout->addWidget(new design::SectionTitle(QStringLiteral("Delete"), std::nullopt, section));
    auto *notices = new QWidget(section);
    m_noticeColumn = new QVBoxLayout(notices);
    m_noticeColumn->setContentsMargins(0, 0, 0, 0);
    m_noticeColumn->setSpacing(design::pixels(design::ZorvaSpace::md));
    // Shown only with a notice, so that no empty gap stands under the title.
    notices->setObjectName(QStringLiteral("data-notices"));
    notices->hide();
    layout->addWidget(notices);

    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, section);
    // The rows bring their own margins, so buttons and dividers can meet without gaps that would
    // not react to a click.
    card->content()->setSpacing(0);
    for (std::size_t index = 0; index < allDataControlsKinds.size(); ++index) {
        const Kind kind = allDataControlsKinds[index];
        // A divider goes before every row but the first, so 11 kinds get 10 dividers and none at
        // the edges.
        if (index > 0) {
            card->addContent(new LabDivider(card));
        }
        auto *button = new ContentButton(card);
        // Gives each row a stable name, such as "data-delete-usage".
        button->setObjectName(QStringLiteral("data-delete-") +
                              QString::fromUtf8(rawValue(kind).data(),
                                                static_cast<qsizetype>(rawValue(kind).size())));
        // The visible words belong to child widgets, so the button itself needs a name for
        // assistive technology.
        button->setAccessibleName(title(kind));
        button->setAccessibleDescription(QStringLiteral("Asks for confirmation before deleting"));
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
        line->setSpacing(design::pixels(design::ZorvaSpace::md));
        auto *action =
            new LabActionRow(title(kind), detail(kind), symbol(kind),
                             kind == Kind::everything ? design::ZorvaColor::danger
                                                      : design::ZorvaColor::textSecondary,
                             false, button);
        // The text row lies on top of the button and would otherwise receive the mouse events
        // meant for it.
        action->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(action, 1);
        // Stored under the kind's own index, which render() uses to match widgets with the running
        // kind.
        Row &row = m_rows[index];
        row.button = button;
        row.trash = new design::SymbolImage(QStringLiteral("trash"), trashPoints,
                                            design::ZorvaColor::danger, button);
        // The icon is decoration; the button's name and description already say what it does.
        design::ZorvaAccessible::mark(row.trash, design::ZorvaAccessible::Kind::hidden);
        line->addWidget(row.trash, 0, Qt::AlignVCenter);
        row.spinner = new design::BusyIndicator(QStringLiteral("Deleting"), button);
        row.spinner->setObjectName(QStringLiteral("data-delete-progress"));
        // The spinner shares the end of the row with the trash icon, and render() shows one or the
        // other.
        row.spinner->hide();
        line->addWidget(row.spinner, 0, Qt::AlignVCenter);
        // A click only asks. The deletion starts from the dialog's confirmation.
        connect(button, &QAbstractButton::clicked, this, [this, kind] { m_controller->ask(kind); });
        card->addContent(button);
    }
    layout->addWidget(card);
    auto *caption = new design::ZorvaText(
        QStringLiteral("Deletions cannot be undone. Space taken by deleted records is returned to "
                       "the system right away."),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, section);
    caption->setMaxLines(0);
    layout->addWidget(caption);
    return section;
}

void DataControlsView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // Runs at each showing, so the figure is read again when the user comes back to the page.
    m_controller->loadStorage();
}

void DataControlsView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    // Stops only the storage read; a running export or deletion carries on.
    m_controller->stopLoading();
}

void DataControlsView::renderExportTitle() {
    // The detail is handed to the title when it is made, so a new figure means a new title. Before
    // the first successful read there is no detail.
    auto *title = new design::SectionTitle(QStringLiteral("Export"),
                                           storageDetail(m_controller->state().storage), this);
    title->setObjectName(QStringLiteral("data-export-title"));
    if (m_exportTitle) {
        delete m_exportTitle;
    }
    m_exportTitle = title;
    // Index 0 keeps the title above the card, which is already in the column.
    m_exportColumn->insertWidget(0, title);
}

void DataControlsView::renderNotices() {
    const DataControlsState &state = m_controller->state();
    // Deleted at once so that old and new cards never stand together. The pointers are cleared
    // because the visibility test at the end reads both.
    delete m_report;
    m_report = nullptr;
    delete m_failure;
    m_failure = nullptr;
    if (state.report) {
        m_report = new design::NoticeCard(design::NoticeCard::Kind::success, QStringLiteral("Done"),
                                          *state.report, std::nullopt, nullptr, this);
        m_report->setObjectName(QStringLiteral("data-report"));
        m_noticeColumn->addWidget(m_report);
    }
    if (state.failure) {
        m_failure =
            new design::NoticeCard(design::NoticeCard::Kind::error, failureTitle(*state.failure),
                                   state.failure->message, std::nullopt, nullptr, this);
        m_failure->setObjectName(QStringLiteral("data-failure"));
        m_noticeColumn->addWidget(m_failure);
    }
    // The layout's parent is the holder made in deleteSection(), which starts hidden and is hidden
    // again when neither card remains.
    m_noticeColumn->parentWidget()->setVisible(m_report || m_failure);
}

void DataControlsView::render() {
    const DataControlsState &state = m_controller->state();
    m_export->setEnabled(!state.isExporting);
    m_export->setText(state.isExporting ? QStringLiteral("Preparing…")
                                        : QStringLiteral("Export all data"));
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        const Row &row = m_rows[index];
        // An empty `working` equals no kind, so with nothing running each row shows its trash
        // icon.
        const bool running = state.working == allDataControlsKinds[index];
        // All rows are disabled while any deletion runs, in step with run(), which ignores a
        // second start.
        row.button->setEnabled(!state.working);
        row.trash->setVisible(!running);
        row.spinner->setVisible(running);
    }
}

void DataControlsView::askToConfirm() {
    // Needs `pending` to be set, which the caller has tested. The kind is copied because closing
    // the dialog clears `pending`, perhaps before the confirmation callback uses it.
    const Kind kind = *m_controller->state().pending;
    m_confirmation = design::confirmAction(
        this, confirmationTitle(kind), confirmationMessage(kind), confirm(kind),
        design::ConfirmKind::destructive, [this, kind] { m_controller->run(kind); },
        design::ConfirmLook{.name = QStringLiteral("data-delete"),
                            .warning = kind == Kind::everything});
    // Both endings are watched, so the question is cleared whether the dialog finishes or is
    // simply destroyed. When both signals come, the second endAsking() finds nothing pending and
    // emits nothing.
    connect(m_confirmation, &QObject::destroyed, this, [this] { m_controller->endAsking(); });
    connect(m_confirmation, &QDialog::finished, this, [this] { m_controller->endAsking(); });
}

void DataControlsView::presentShared() {
    // A reference into the controller's state, valid only while this bundle is shared; what the
    // closing callback needs is copied below.
    const ShareBundle &bundle = *m_controller->state().shared;
    QVariantList items;
    for (const auto &url : bundle.urls) {
        // The path's native bytes go through Qt's file-name decoding, so names beyond ASCII are
        // kept, and then become a file URL.
        items.append(QVariant::fromValue(QUrl::fromLocalFile(QFile::decodeName(url.c_str()))));
    }
    if (m_sheet) {
        // A sheet from an earlier export gives way to the new one. It is disconnected first so
        // that its closing does not call back into this page.
        m_sheet->disconnect(this);
        m_sheet->close();
    }
    auto *share = new ShareSheet(items, nullptr);
    share->setObjectName(QStringLiteral("data-share"));
    const core::UUID shown = bundle.id;
    m_sheet = zorvaSheet(
        this, share,
        [controller = QPointer<DataControlsController>(m_controller), shown] {
            // The pointer is guarded because the sheet may close after the controller is gone. The
            // identity test covers a late closing: if sheet A reports back when bundle B is
            // already shared, the ids differ and B stays.
            if (!controller) {
                return;
            }
            const auto &current = controller->state().shared;
            if (current && current->id == shown) {
                controller->endSharing();
            }
        },
        ShareSheet::sheetWidth, share->sizeHint().height());
}

} // namespace zorva::ui
