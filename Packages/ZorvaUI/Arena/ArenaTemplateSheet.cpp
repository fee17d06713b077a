/*
 * Shows the stored prompt templates in a sheet, lets the user fill in a template's variables and
 * hands the resulting prompt to m_onUse once. The page is not stored: shown() derives it from
 * m_chosen and the state of m_templates, and render() rebuilds the body to match. Picking a
 * template without variables uses it at once, while another one opens the form. Typing there goes
 * through setValue to showForm, which updates the preview and the notice but leaves the fields
 * alone, so that the cursor stays where it is.
 */
#include "ZorvaUI/Arena/ArenaTemplateSheet.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaTemplates.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace zorva::ui {
namespace {

// One template of the list: its name, its raw user text and its variables, all one button.
class ArenaTemplateRow final : public QAbstractButton {
public:
    ArenaTemplateRow(const persistence::PromptTemplateRecord &record, QWidget *parent)
        : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
        const QString name = record.name.empty() ? QStringLiteral("Untitled template")
                                                 : QString::fromStdString(record.name);
        setAccessibleName(name);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::md));
        column->setSpacing(design::pixels(design::ZorvaSpace::xs));
        auto *title = new design::ZorvaText(name, design::ZorvaFont::bodyEmphasis(),
                                            design::ZorvaColor::textPrimary, this);
        title->setMaxLines(1);
        column->addWidget(title);
        auto *text = new design::ZorvaText(QString::fromStdString(record.userTemplate),
                                           design::ZorvaFont::caption(),
                                           design::ZorvaColor::textSecondary, this);
        text->setMaxLines(2);
        column->addWidget(text);
        // A template without variables gets no third line, not an empty one.
        if (const auto line = ArenaTemplateSheet::variableLine(record)) {
            auto *variables = new design::ZorvaText(*line, design::ZorvaFont::micro(),
                                                    design::ZorvaColor::violet, this);
            variables->setMaxLines(1);
            column->addWidget(variables);
        }
        // The texts lie on top of the button and would otherwise take the mouse events, so a click
        // on the name would not count as a click on the row.
        for (auto *child : findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

protected:
    // QAbstractButton leaves painting to its subclasses, so the focus ring has to be drawn here
    // too, or keyboard users could not see which row is focused.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainterPath shape;
        const double radius = design::ZorvaRadius::md;
        // Inset by half a pixel on each side: a row 100 pixels wide is drawn from 0.5 to 99.5.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(shape, design::ZorvaColor::surface.resolve(scheme));
        if (hasFocus()) {
            painter.setPen(QPen(design::ZorvaColor::accentFill.resolve(scheme), 2));
            painter.drawPath(shape);
        }
    }
};

// Puts a name back into the form it has in a template: tone becomes {{tone}}.
QString braced(const std::string &name) {
    return QStringLiteral("{{") + QString::fromStdString(name) + QStringLiteral("}}");
}

} // namespace

ArenaTemplateSheet::ArenaTemplateSheet(AppModel &app, OnUse onUse, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_onUse(std::move(onUse))
    , m_templates(std::make_unique<ArenaTemplates>(app.sharedStore(), app.runner())) {
    setObjectName(QStringLiteral("arena-template-sheet"));
    setAutoFillBackground(false);
    m_leading = new design::SheetButton(QStringLiteral("Close"));
    auto *bar = new SheetBar(QStringLiteral("Load a template"), m_leading, nullptr, this);
    m_title = bar->title();
    // One button with two roles. In the form it goes back to the list; on the other pages it
    // closes the sheet. The test is on m_chosen, the same value that gives the button its label in
    // render.
    connect(m_leading, &QAbstractButton::clicked, this, [this] {
        if (m_chosen) {
            // Has to come before render, because shown() reports the form for as long as a
            // template is chosen.
            m_chosen.reset();
            render();
        } else {
            dismissSheet(*this);
        }
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addWidget(new Divider(design::ZorvaColor::stroke, this));
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_body, 1);
    connect(m_templates.get(), &ArenaTemplates::changed, this, [this] {
        // Rendering during the form would rebuild it and empty the fields while m_values still
        // held their text. A change that arrives then is picked up when Back renders the list from
        // the current state.
        if (!m_chosen) {
            render();
        }
    });
    // Rendered before loading, so the sheet has a page from the start and load's changes replace
    // it.
    render();
    load();
}

// Defined here, where ArenaTemplates is a complete type, as the unique_ptr needs to delete it.
ArenaTemplateSheet::~ArenaTemplateSheet() = default;

// The order of the checks matters. A chosen template wins over everything, and templates already
// read win over an error, so a list that is present stays visible even if an error is set as well.
// Loading is what remains when there is neither.
ArenaTemplateSheet::Shown ArenaTemplateSheet::shown() const {
    const auto &state = m_templates->state();
    if (m_chosen) {
        return Shown::filling;
    }
    if (state.templates) {
        return state.templates->empty() ? Shown::empty : Shown::listing;
    }
    return state.error ? Shown::failed : Shown::loading;
}

void ArenaTemplateSheet::load() {
    m_templates->load();
}

// Renders both parts with the same values and joins their missing names. The set removes
// duplicates and sorts: with topic and tone missing from the system part and topic from the user
// part, unfilled is tone, topic.
ArenaTemplateSheet::Form
ArenaTemplateSheet::form(const persistence::PromptTemplateRecord &record,
                         const std::map<std::string, std::string> &values) {
    Form result;
    result.system = persistence::PromptRenderer::render(record.system, values);
    result.user = persistence::PromptRenderer::render(record.userTemplate, values);
    std::set<std::string> unfilled(result.system.missing.begin(), result.system.missing.end());
    unfilled.insert(result.user.missing.begin(), result.user.missing.end());
    result.unfilled.assign(unfilled.begin(), unfilled.end());
    return result;
}

// Gives the names in braces with two spaces between them, as in {{tone}}  {{topic}}, or nothing
// when the template has no variables.
std::optional<QString>
ArenaTemplateSheet::variableLine(const persistence::PromptTemplateRecord &record) {
    const auto names = record.variables();
    if (names.empty()) {
        return std::nullopt;
    }
    QStringList items;
    for (const auto &name : names) {
        items.push_back(braced(name));
    }
    return items.join(QStringLiteral("  "));
}

// For tone and topic the message ends in {{tone}}, {{topic}}. An empty list would leave the bare
// opening words, so showForm asks for it only when something is unfilled.
QString ArenaTemplateSheet::unfilledMessage(const std::vector<std::string> &unfilled) {
    QStringList items;
    for (const auto &name : unfilled) {
        items.push_back(braced(name));
    }
    return QStringLiteral("Left as written in the prompt: ") + items.join(QStringLiteral(", "));
}

void ArenaTemplateSheet::choose(const persistence::PromptTemplateRecord &chosen) {
    // With nothing to fill in, the form is skipped and both texts are passed on as stored, without
    // going through the renderer.
    if (chosen.variables().empty()) {
        use(chosen, Rendered{chosen.system, chosen.userTemplate});
        return;
    }
    // Values typed for an earlier template must not fill a variable of the same name in this one.
    m_values.clear();
    // Keeps a copy, because the argument refers to the record held by the clicked row's handler,
    // and that row is deleted after render replaces the list.
    m_chosen = chosen;
    render();
}

// An emptied field is removed from the map instead of being kept as an empty value, so the
// variable counts as missing again and returns to the notice.
void ArenaTemplateSheet::setValue(const std::string &name, const std::string &value) {
    if (value.empty()) {
        m_values.erase(name);
    } else {
        m_values[name] = value;
    }
    if (m_chosen) {
        showForm();
    }
}

void ArenaTemplateSheet::use(const persistence::PromptTemplateRecord &record, Rendered rendered) {
    // A second click before the sheet is gone would hand the prompt over twice. The flag is set
    // before the callback, so a call made from inside it returns here as well.
    if (m_used) {
        return;
    }
    m_used = true;
    if (m_onUse) {
        m_onUse(record, rendered);
    }
    dismissSheet(*this);
}

// Takes a widget without a parent; adding it to the layout gives it one. The old content is
// deleted later, not at once, because this often runs inside a click handler of a widget in that
// content, such as a row or the retry button.
void ArenaTemplateSheet::replaceContent(QWidget *content) {
    if (m_content != nullptr) {
        m_body->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    m_body->addWidget(content, 1);
    // The sheet may be visible already, and a child added to a visible parent does not appear by
    // itself at once.
    content->show();
}

void ArenaTemplateSheet::render() {
    const Shown now = shown();
    m_title->setText(now == Shown::filling ? QStringLiteral("Fill the variables")
                                           : QStringLiteral("Load a template"));
    m_leading->setText(now == Shown::filling ? QStringLiteral("Back") : QStringLiteral("Close"));
    m_leading->setAccessibleName(m_leading->text());
    // These point into the content about to be replaced. They are cleared for every page, and fill
    // sets them again for the form; showForm relies on a null m_preview to know that there is no
    // form.
    m_preview = nullptr;
    m_notice = nullptr;
    m_formColumn = nullptr;
    m_use = nullptr;
    const auto &state = m_templates->state();
    switch (now) {
    case Shown::filling:
        fill(*m_chosen);
        return;
    case Shown::listing: {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("arena-template-list"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // Lets the sheet's own background show through the scroll area.
        scroll->viewport()->setAutoFillBackground(false);
        auto *list = new QWidget;
        list->setAutoFillBackground(false);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(design::margins(design::ZorvaSpace::lg));
        rows->setSpacing(design::pixels(design::ZorvaSpace::sm));
        for (const auto &record : *state.templates) {
            auto *row = new ArenaTemplateRow(record, list);
            // The record is captured by value, since a reload may replace the list in the state
            // while this row still exists.
            connect(row, &QAbstractButton::clicked, this, [this, record] { choose(record); });
            rows->addWidget(row);
        }
        // Takes up the spare height, so that a short list stays at the top with its rows close
        // together.
        rows->addStretch();
        scroll->setWidget(list);
        replaceContent(scroll);
        return;
    }
    case Shown::empty: {
        auto *open =
            new design::ZorvaButton(QStringLiteral("Open Lab"), design::ZorvaPrimaryButtonStyle{});
        open->setObjectName(QStringLiteral("arena-template-open-lab"));
        connect(open, &QAbstractButton::clicked, this, [this] {
            dismissSheet(*this);
            m_app.setTab(AppTab::lab);
        });
        auto *empty = new design::EmptyStateView(
            QStringLiteral("doc.text"), QStringLiteral("No template yet"),
            QStringLiteral("Create prompt templates with variables in Lab, under Prompt studio. "
                           "They can then be loaded here."),
            open);
        empty->setObjectName(QStringLiteral("arena-template-empty"));
        replaceContent(empty);
        return;
    }
    case Shown::failed: {
        auto *retry = new design::ZorvaButton(QStringLiteral("Try again"),
                                              design::ZorvaSecondaryButtonStyle{});
        retry->setObjectName(QStringLiteral("arena-template-retry"));
        connect(retry, &QAbstractButton::clicked, this, [this] { load(); });
        // Reading the error is valid here, because shown() gives failed only when one is set.
        auto *failed = new design::EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                                  QStringLiteral("Templates could not be read"),
                                                  *state.error, retry);
        failed->setObjectName(QStringLiteral("arena-template-failure"));
        replaceContent(failed);
        return;
    }
    case Shown::loading: {
        auto *loading = new LabLoading(QStringLiteral("Loading…"));
        loading->setObjectName(QStringLiteral("arena-template-loading"));
        replaceContent(loading);
        return;
    }
    }
}

// Builds one field for each variable, then the preview and the button. Its only caller is render,
// and the form is reached only through choose, which has just cleared m_values, so the empty
// fields and the map agree.
void ArenaTemplateSheet::fill(const persistence::PromptTemplateRecord &record) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("arena-template-form"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    m_formColumn = new QVBoxLayout(page);
    m_formColumn->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    m_formColumn->setSpacing(design::pixels(design::ZorvaSpace::lg));
    for (const auto &name : record.variables()) {
        auto *field = new QWidget(page);
        auto *fieldColumn = new QVBoxLayout(field);
        fieldColumn->setContentsMargins(0, 0, 0, 0);
        fieldColumn->setSpacing(design::pixels(design::ZorvaSpace::xs));
        const QString shownName = QString::fromStdString(name);
        fieldColumn->addWidget(new design::ZorvaText(shownName,
                                                     design::ZorvaFont::captionEmphasis(),
                                                     design::ZorvaColor::textSecondary, field));
        auto *value = new LabTextArea(QStringLiteral("Value of ") + shownName,
                                      QStringLiteral("Value"), 52, false, field);
        value->setObjectName(QStringLiteral("arena-template-value"));
        // Its minimum, not the editor's own large default.
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        // With the maximum equal to the minimum the height is fixed, and a longer value scrolls
        // inside its field.
        value->setMaximumHeight(value->minimumHeight());
        // The name is captured by value because the loop's list of names is gone by the time the
        // user types.
        connect(value, &QPlainTextEdit::textChanged, this,
                [this, value, name] { setValue(name, value->toPlainText().toStdString()); });
        fieldColumn->addWidget(value);
        m_formColumn->addWidget(field);
    }
    m_formColumn->addWidget(
        new design::SectionTitle(QStringLiteral("Preview"), std::nullopt, page));
    auto *card =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, page);
    // The preview fills the card, so that it wraps at the card's width.
    card->content()->setAlignment(Qt::Alignment());
    auto *preview = new QLabel(card);
    preview->setObjectName(QStringLiteral("arena-template-preview"));
    // Plain text keeps markup in a template visible: <b> appears as written instead of turning the
    // text bold.
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    preview->setFont(design::ZorvaFont::callout());
    card->addContent(preview);
    // showForm casts this pointer back to QLabel, so the preview has to remain one.
    m_preview = preview;
    m_formColumn->addWidget(card);
    auto *useButton = new design::ZorvaButton(QStringLiteral("Use this prompt"),
                                              design::ZorvaPrimaryButtonStyle{}, page);
    useButton->setObjectName(QStringLiteral("arena-template-use"));
    m_use = useButton;
    connect(useButton, &QAbstractButton::clicked, this, [this] {
        // After Back the old form lives on until its delayed deletion, so a click may still arrive
        // with no template chosen.
        if (!m_chosen) {
            return;
        }
        // Rendered again at the click from the current values. Unfilled variables do not block the
        // use; the notice has already told the user about them.
        const auto current = form(*m_chosen, m_values);
        use(*m_chosen, Rendered{current.system.text, current.user.text});
    });
    m_formColumn->addWidget(useButton);
    m_formColumn->addStretch();
    scroll->setWidget(page);
    replaceContent(scroll);
    // Comes last, as it needs the preview, the column and the button in place. It fills in the
    // first preview and lists the variables, none of which has a value yet.
    showForm();
}

void ArenaTemplateSheet::showForm() {
    if (m_preview == nullptr || !m_chosen) {
        return;
    }
    const auto current = form(*m_chosen, m_values);
    // The preview shows the user part alone. Variables missing from the system part still appear
    // in the notice.
    static_cast<QLabel *>(m_preview)->setText(QString::fromStdString(current.user.text));
    // The old notice leaves the layout before a new one is made, so repeated edits do not stack
    // them up.
    if (m_notice != nullptr) {
        m_formColumn->removeWidget(m_notice);
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    // The notice takes the button's index and pushes it down. With two variables the fields are at
    // 0 and 1, the title at 2, the card at 3 and the button at 4, so the notice lands at 4 and the
    // button moves to 5.
    if (!current.unfilled.empty()) {
        auto *notice = new design::NoticeCard(design::NoticeCard::Kind::warning,
                                              QStringLiteral("Unfilled variables"),
                                              unfilledMessage(current.unfilled));
        notice->setObjectName(QStringLiteral("arena-template-unfilled"));
        // After the preview, before the button.
        m_formColumn->insertWidget(m_formColumn->indexOf(m_use), notice);
        notice->show();
        m_notice = notice;
    }
}

} // namespace zorva::ui
