/*
 * Builds the About page in its constructor as a column of sections: a header card with the
 * version, the privacy points, the library links and the trademark notice. The helpers header,
 * section, bullet and acknowledgementRow return finished widgets, and the constructor adds the
 * blocks in the order they appear. The version and the library list are fixed when the page is
 * made, so there is no refresh path. Pressing a library's row opens its link through openWebLink.
 */
#include "ZorvaUI/Lab/SettingsLab/AboutView.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shared/WebLinks.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

using design::DynamicColor;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// The application mark's square in the header.
constexpr int aboutMarkSide = 64;
// The column a privacy point's symbol stands in.
constexpr int aboutBulletSymbolWidth = 26;

// Plain text that wraps onto as many lines as it needs.
design::ZorvaText *aboutText(const QString &text, const QFont &font, DynamicColor color,
                             QWidget *parent) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    // Height for width tells the layout that this label's height depends on the width it gets. A
    // sentence that fits one line in a wide window may need two in a narrow one, and its row has
    // to grow with it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

QFont semibold(QFont font) {
    return ZorvaFont::withWeight(std::move(font), QFont::DemiBold);
}

// A library's row: its name, role and licence, pressed anywhere to open its project page.
class AcknowledgementLink final : public QAbstractButton {
public:
    // The button has no text of its own: child labels and an arrow draw the row, so screen readers
    // are given the name, value and description by hand. For SQLite the value is "The local SQLite
    // database · Public Domain". Strong focus lets both Tab and a click focus the row.
    AcknowledgementLink(const AboutView::Acknowledgement &entry, QUrl url, QWidget *parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(entry.name);
        design::ZorvaAccessible::setValue(this, entry.role + QStringLiteral(" · ") + entry.license);
        setAccessibleDescription(QStringLiteral("Opens the project page"));
        setMinimumHeight(design::pixels(ZorvaSpace::hit));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(ZorvaSpace::md));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(design::pixels(ZorvaSpace::xxs));
        auto *name = new design::ZorvaText(entry.name, ZorvaFont::bodyEmphasis(),
                                           ZorvaColor::textPrimary, this);
        auto *detail = aboutText(entry.role + QStringLiteral(" · ") + entry.license,
                                 ZorvaFont::caption(), ZorvaColor::textSecondary, this);
        // Mouse events skip the labels and go to the button beneath, so the row reacts wherever it
        // is pressed. The arrow below gets the same attribute.
        for (QWidget *text : {static_cast<QWidget *>(name), static_cast<QWidget *>(detail)}) {
            text->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(text);
        }
        // Centred as one block in the row's height.
        texts->insertStretch(0);
        texts->addStretch();
        row->addLayout(texts, 1);
        row->addSpacing(design::pixels(ZorvaSpace::sm));
        // The arrow is sized from the caption font, so it follows the detail text if that font
        // changes. QFontInfo gives the pixel size in use, while QFont::pixelSize returns -1 for a
        // font set in points.
        const QFont caption = semibold(ZorvaFont::caption());
        auto *arrow =
            new design::SymbolImage(QStringLiteral("arrow.up.right"),
                                    QFontInfo(caption).pixelSize(), ZorvaColor::textTertiary, this);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(arrow, 0, Qt::AlignVCenter);
        // url is moved into the handler, so the parameter must not be read after this.
        connect(this, &QAbstractButton::clicked, this,
                [url = std::move(url)] { openWebLink(url); });
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a subclass has to supply one. The labels
    // and arrow are child widgets that paint themselves, which leaves the focus ring to draw here,
    // when FocusRing says it shows.
    void paintEvent(QPaintEvent * /*event*/) override {
        if (!design::FocusRing::shows(*this)) {
            return;
        }
        QPainter painter(this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), design::ZorvaRadius::sm, design::ZorvaRadius::sm);
        design::FocusRing::paint(painter, *this, shape);
    }
    void focusInEvent(QFocusEvent *event) override {
        // FocusRing gets the reason, such as Tab or a mouse press, before the base class handles
        // the event; paintEvent asks it later whether the ring shows.
        design::FocusRing::focusIn(*this, event->reason());
        QAbstractButton::focusInEvent(event);
    }
};

} // namespace

// Each entry is written as name, license, link and role. The four are plain strings, so two
// swapped ones would still compile and show up wrong on the page. Rows appear in the order listed
// here, and a link that webLink doesn't accept leaves its library without a row.
std::vector<AboutView::Acknowledgement> AboutView::buildAcknowledgements() {
    // What this build's code stands on for each role; our own runtime, tokenizer and
    // typesetter name the library beneath them.
    return {
        {QStringLiteral("Highway"), QStringLiteral("Apache License 2.0"),
         QStringLiteral("https://github.com/google/highway"),
         QStringLiteral("Runs models on the CPU")},
        {QStringLiteral("simdjson"), QStringLiteral("Apache License 2.0"),
         QStringLiteral("https://simdjson.org"),
         QStringLiteral("Language-model loading and generation")},
        {QStringLiteral("ICU"), QStringLiteral("Unicode License"),
         QStringLiteral("https://icu.unicode.org"), QStringLiteral("Tokenizers")},
        {QStringLiteral("SQLite"), QStringLiteral("Public Domain"),
         QStringLiteral("https://www.sqlite.org"), QStringLiteral("The local SQLite database")},
        {QStringLiteral("HarfBuzz"), QStringLiteral("MIT License"),
         QStringLiteral("https://harfbuzz.github.io"), QStringLiteral("Typesetting of formulas")},
        {QStringLiteral("Latin Modern Math"), QStringLiteral("GUST Font License"),
         QStringLiteral("https://www.gust.org.pl/projects/e-foundry/lm-math"),
         QStringLiteral("Typesetting of formulas")},
        {QStringLiteral("cmark-gfm"), QStringLiteral("BSD 2-Clause License"),
         QStringLiteral("https://github.com/github/cmark-gfm"), QStringLiteral("Markdown parsing")},
    };
}

// Supplies the build's own data. The constructor below takes the version and the list as
// arguments, so a page can also be made with other values.
AboutView::AboutView(QWidget *parent)
    : AboutView(AboutVersion::bundled(), buildAcknowledgements(), parent) {}

AboutView::AboutView(AboutVersion version, std::vector<Acknowledgement> acknowledgements,
                     QWidget *parent)
    : LabPage(QStringLiteral("About"), parent)
    , m_acknowledgements(std::move(acknowledgements)) {
    addSection(header(version));

    // The noun and the system name are put into the sentences below, so the wording fits the
    // device. A noun of "computer" would make the on-device point end with "never leave this
    // computer."
    const QString noun = toQString(core::DeviceName::noun);
    const QString system = toQString(core::DeviceName::system);
    addSection(section(
        QStringLiteral("Privacy in short"),
        {
            bullet(QStringLiteral("person.crop.circle.badge.xmark"), QStringLiteral("No account"),
                   QStringLiteral("Zorva has no sign-in and no server of its own.")),
            bullet(QStringLiteral("chart.line.downtrend.xyaxis"), QStringLiteral("No analytics"),
                   QStringLiteral("No usage tracking, no advertising identifiers, no crash "
                                  "reporting service.")),
            bullet(toQString(core::DeviceName::symbol),
                   QStringLiteral("On-device models stay on device"),
                   QStringLiteral("With an on-device model, prompts, attachments and answers "
                                  "never leave this ") +
                       noun + QStringLiteral(".")),
            bullet(QStringLiteral("arrow.up.right"),
                   QStringLiteral("Cloud models receive what you send them"),
                   QStringLiteral("With a cloud model, your messages, the instructions, "
                                  "attachments you add and enabled memories go directly from "
                                  "this ") +
                       noun +
                       QStringLiteral(" to the provider you chose (OpenAI, Anthropic, Google, "
                                      "xAI, OpenRouter or your custom endpoint), under your own "
                                      "API key and that provider's terms. OpenRouter forwards "
                                      "the request to an upstream provider, named with each "
                                      "answer when reported.")),
            bullet(QStringLiteral("key"), QStringLiteral("Keys stay in the keyring"),
                   QStringLiteral("API keys are stored in the ") + system +
                       QStringLiteral(" keyring of this device, are never shown in full, logged "
                                      "or exported.")),
            bullet(QStringLiteral("arrow.down.circle"), QStringLiteral("Where models come from"),
                   QStringLiteral("Model weights are downloaded from the Hugging Face repository "
                                  "named on each model's page, or from the mirror listed there, "
                                  "and checked against the file hashes shipped with the app.")),
        }));

    // Null rows have to be dropped here, because section adds what it is given without testing it.
    // The note is added after the loop, so the section has content even if no entry gives a row.
    std::vector<QWidget *> rows;
    for (const Acknowledgement &entry : m_acknowledgements) {
        if (QWidget *row = acknowledgementRow(entry)) {
            rows.push_back(row);
        }
    }
    auto *note = aboutText(
        QStringLiteral("Each library is used under its own license, available at the link."),
        ZorvaFont::caption(), ZorvaColor::textTertiary, this);
    note->setObjectName(QStringLiteral("about-acknowledgements-note"));
    rows.push_back(note);
    addSection(section(QStringLiteral("Open-source acknowledgements"), rows));

    auto *notice = aboutText(
        QStringLiteral(
            "OpenAI, Anthropic, Claude, Google, Gemini, xAI, Grok, OpenRouter, Hugging Face, "
            "Apple and the other names and logos shown in this app are trademarks of their "
            "respective owners. They are used only to identify the services and models you "
            "choose to connect to. TEVK Zorva is an independent app and is not affiliated with, "
            "sponsored by or endorsed by any of them."),
        ZorvaFont::footnote(), ZorvaColor::textSecondary, this);
    notice->setObjectName(QStringLiteral("about-trademarks"));
    addSection(section(QStringLiteral("Trademarks"), {notice}));
}

// Puts the mark at the left with the name and version beside it. The stretch after them takes the
// spare width, so the texts stay next to the mark in a wide window.
QWidget *AboutView::header(const AboutVersion &version) {
    auto *card = new design::ZorvaCard(ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, this);
    card->setObjectName(QStringLiteral("about-header"));
    auto *row = new QWidget(card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(ZorvaSpace::lg));
    auto *mark = new design::ZorvaGlyph(std::nullopt, false, row);
    mark->setFixedSize(aboutMarkSide, aboutMarkSide);
    layout->addWidget(mark, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(ZorvaSpace::xs));
    const QString name = QStringLiteral("TEVK Zorva");
    // One string feeds both the visible text and the card's accessible name, so the two can't
    // differ. With a version of 0.1.0 and no build number it is "Version 0.1.0 (—)".
    const QString line = QString::fromStdString(versionLine(version));
    texts->addWidget(new design::ZorvaText(name, ZorvaFont::title(), ZorvaColor::textPrimary, row));
    auto *versionText =
        new design::ZorvaText(line, ZorvaFont::subheadline(), ZorvaColor::textSecondary, row);
    versionText->setObjectName(QStringLiteral("about-version"));
    texts->addWidget(versionText);
    layout->addLayout(texts);
    layout->addStretch(1);
    card->addContent(row);
    // Read as one element.
    design::ZorvaAccessible::mark(card, design::ZorvaAccessible::Kind::element);
    card->setAccessibleName(name + QStringLiteral(", ") + line);
    return card;
}

// Stacks a title over one card that holds the given widgets in order; the pointers must not be
// null. The block is returned unplaced, and the constructor passes it to addSection.
QWidget *AboutView::section(const QString &title, const std::vector<QWidget *> &content) {
    auto *block = new QWidget(this);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(title, std::nullopt, block));
    auto *card =
        new design::ZorvaCard(ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, block);
    card->content()->setSpacing(design::pixels(ZorvaSpace::md));
    // Filled: wrapped texts take their height for the card's width.
    card->content()->setAlignment({});
    for (QWidget *widget : content) {
        card->addContent(widget);
    }
    column->addWidget(card);
    return block;
}

// The row is one element to a screen reader, with the title as its name and the text as its value,
// and the symbol is hidden as decoration. Symbol and texts start at the top, so a long text grows
// downward and the symbol stays beside the title.
QWidget *AboutView::bullet(const QString &symbol, const QString &title, const QString &text) {
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(ZorvaSpace::md));
    const QFont symbolFont = semibold(ZorvaFont::body());
    auto *image =
        new design::SymbolImage(symbol, QFontInfo(symbolFont).pixelSize(), ZorvaColor::violet, row);
    // Symbols can differ in width, so each is centred in a frame of fixed width. The texts of the
    // bullets then start at the same distance from the left: 26 pixels plus the md spacing.
    auto *frame = new QWidget(row);
    frame->setFixedWidth(aboutBulletSymbolWidth);
    auto *framed = new QHBoxLayout(frame);
    framed->setContentsMargins(0, 0, 0, 0);
    framed->addWidget(image, 0, Qt::AlignHCenter | Qt::AlignTop);
    design::ZorvaAccessible::mark(frame, design::ZorvaAccessible::Kind::hidden);
    layout->addWidget(frame, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(ZorvaSpace::xxs));
    texts->addWidget(
        aboutText(title, semibold(ZorvaFont::subheadline()), ZorvaColor::textPrimary, row));
    texts->addWidget(aboutText(text, ZorvaFont::footnote(), ZorvaColor::textSecondary, row));
    layout->addLayout(texts, 1);
    design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::element);
    row->setAccessibleName(title);
    design::ZorvaAccessible::setValue(row, text);
    return row;
}

// Returns null when webLink gives no link for the entry, so the page has no row that leads
// nowhere. The constructor skips such an entry and keeps the others.
QWidget *AboutView::acknowledgementRow(const Acknowledgement &entry) {
    const auto url = webLink(entry.url);
    if (!url) {
        return nullptr;
    }
    auto *row = new AcknowledgementLink(entry, *url, this);
    row->setObjectName(QStringLiteral("about-acknowledgement"));
    return row;
}

} // namespace zorva::ui
