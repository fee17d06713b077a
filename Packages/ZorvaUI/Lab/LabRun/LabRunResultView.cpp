/*
 * Shows a lab run as a column of notes, answer, status line, error card, measurement tiles and
 * facts. labRunContent turns the run's state into a plain value without touching a widget, and
 * render puts that value on screen. The controller's changed signal drives render, which compares
 * the new content with the last one and rebuilds cards, tiles and facts only where they differ.
 * The constructor calls render once with all flags set, as nothing has been drawn by then.
 */
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"
#include "ZorvaUI/Shared/LabTileGrid.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

// The answer's size at the default text size, and the body size that default is.
constexpr double answerPoints = 16;
constexpr double defaultBodyPoints = 13;
constexpr double activityPoints = 22;

// A string view need not end in a null character, so its length is passed along.
QString qtext(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}


} // namespace

// No cost at all gives no label, which differs from a cost whose basis is unavailable: that one
// has a text of its own. The switch has no default, so a compiler can point out a new basis that
// lacks a label.
std::optional<QString> labCostBasisLabel(const std::optional<core::CostEstimate> &cost) {
    if (!cost) {
        return std::nullopt;
    }
    switch (cost->basis) {
    case core::CostEstimate::Basis::reportedByProvider:
        return QStringLiteral("Reported by the provider");
    case core::CostEstimate::Basis::estimatedFromUsage:
        return QStringLiteral("Estimated from reported tokens and dated prices");
    case core::CostEstimate::Basis::estimatedFromText:
        return QStringLiteral("Estimated from the text length");
    case core::CostEstimate::Basis::onDevice:
        return QStringLiteral("On device, no charge");
    case core::CostEstimate::Basis::unavailable:
        return QStringLiteral("Unavailable");
    }
    return std::nullopt;
}

// Depends on its arguments alone, so equal states give equal content, and render relies on that to
// skip work. The two switches are independent: one decides between the answer and a bare progress
// line, the other adds one tile and one fact for the request log's figures.
LabRunContent labRunContent(const LabRunState &state, bool showText, bool showHeaders) {
    using Phase = LabRunPhase;
    LabRunContent content;
    // Notes are joined by single spaces, so "A." and "B." become "A. B.". Without notes the field
    // stays absent and no card is made.
    if (!state.notes.empty()) {
        std::string joined;
        for (const auto &note : state.notes) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += note;
        }
        content.notes = QString::fromStdString(joined);
    }

    // Text wins over a status line, even while the run goes on. An empty failed run gets no line
    // here because its error card speaks for it, and an idle state gets none either.
    if (showText) {
        if (!state.text.empty()) {
            content.showsText = true;
        } else if (state.phase == Phase::running) {
            content.statusLine = state.isLoadingModel
                                     ? QStringLiteral("Loading the model into memory…")
                                     : QStringLiteral("Waiting for the first token…");
            content.statusActivity = true;
        } else if (state.phase == Phase::done) {
            content.statusLine = QStringLiteral("The model returned no text.");
        } else if (state.phase == Phase::stopped) {
            content.statusLine = QStringLiteral("Stopped before any text arrived.");
        }
    } else if (state.phase == Phase::running) {
        content.statusLine = QStringLiteral("Measuring…");
        content.statusActivity = true;
    }

    // Only the two credential errors offer the way to the Models tab; the others show their title
    // and message alone.
    if (state.error) {
        const auto errorCase = state.error->errorCase();
        content.error = LabRunContent::ErrorCard{
            .title = QString::fromStdString(state.error->title()),
            .message = QString::fromStdString(state.error->message()),
            .opensModels = errorCase == core::ZorvaError::Case::missingCredential ||
                           errorCase == core::ZorvaError::Case::unauthorized,
        };
    }

    // A running run shows its tiles at once, with values still absent, and they fill in later. A
    // run refused before its launch has neither timing nor usage, so it ends here with its error
    // card and no tiles.
    content.showsMeasurements = state.phase == Phase::running || state.timing || state.usage;
    if (!content.showsMeasurements) {
        return content;
    }
    const auto timing = state.timing;
    const auto usage = state.usage;
    // The switch is fixed for the life of a view, so its tiles keep the same labels and order
    // throughout a run. showTiles depends on this to update them in place.
    if (showHeaders) {
        content.tiles.push_back({QStringLiteral("Headers"),
                                 LabFormat::secondsValue(state.timeToHeaders), QStringLiteral("s"),
                                 QStringLiteral("arrow.down.left.and.arrow.up.right")});
    }
    content.tiles.push_back(
        {QStringLiteral("First token"),
         LabFormat::secondsValue(timing ? timing->timeToFirstToken : std::nullopt),
         QStringLiteral("s"), QStringLiteral("bolt")});
    content.tiles.push_back({QStringLiteral("Total"),
                             LabFormat::secondsValue(timing ? timing->totalTime : std::nullopt),
                             QStringLiteral("s"), QStringLiteral("clock")});
    // The speed is worked out from the state each time; until complete() delivers the usage it is
    // computed without token counts.
    content.tiles.push_back({QStringLiteral("Speed"), LabFormat::speed(state.tokensPerSecond()),
                             QStringLiteral("tok/s"), QStringLiteral("speedometer")});
    content.tiles.push_back({QStringLiteral("Input"),
                             LabFormat::grouped(usage ? usage->inputTokens : std::nullopt),
                             QStringLiteral("tok"), QStringLiteral("arrow.up")});
    content.tiles.push_back({QStringLiteral("Output"),
                             LabFormat::grouped(usage ? usage->outputTokens : std::nullopt),
                             QStringLiteral("tok"), QStringLiteral("arrow.down")});
    // The label is ready-made text, so the tile gets no separate unit.
    content.tiles.push_back(
        {QStringLiteral("Cost"),
         state.cost ? std::optional(QString::fromStdString(state.cost->label())) : std::nullopt,
         std::nullopt, QStringLiteral("dollarsign.circle")});

    // The stop reason and cost arrive only with the run's completion, so the facts wait for the
    // end instead of standing there blank.
    if (state.phase == Phase::running) {
        return content;
    }
    const auto start = state.start;
    // Keeps an absent value absent, so a missing figure is not turned into an empty string.
    const auto asText = [](const std::optional<std::string> &value) {
        return value ? std::optional(QString::fromStdString(*value)) : std::nullopt;
    };
    content.facts.push_back({QStringLiteral("Model reported by the provider"),
                             asText(start ? start->reportedModel : std::nullopt), std::nullopt,
                             true});
    // For OpenRouter the row is there even when no server was named, and its value is then absent.
    // For other providers it appears only when the message start names one.
    const bool viaOpenRouter =
        state.model && state.model->provider == core::ProviderKind::openRouter;
    if (viaOpenRouter || (start && start->servedBy)) {
        content.facts.push_back({QStringLiteral("Served by"),
                                 asText(start ? start->servedBy : std::nullopt), std::nullopt,
                                 false});
    }
    content.facts.push_back(
        {QStringLiteral("Stop reason"),
         state.stopReason ? std::optional(qtext(core::label(*state.stopReason))) : std::nullopt,
         std::nullopt, false});
    // The price date goes along as the row's source, and only when the cost carries one.
    content.facts.push_back({QStringLiteral("Cost basis"), labCostBasisLabel(state.cost),
                             state.cost && state.cost->pricingAsOf
                                 ? std::optional(QStringLiteral("Prices as of ") +
                                                 QString::fromStdString(*state.cost->pricingAsOf))
                                 : std::nullopt,
                             false});
    if (showHeaders) {
        content.facts.push_back(
            {QStringLiteral("HTTP status"),
             state.httpStatus ? std::optional(QString::number(*state.httpStatus)) : std::nullopt,
             std::nullopt, false});
    }
    return content;
}

// Scales with the body font: a body of 13 points gives 16, and one of 19.5 gives 16 * 19.5 / 13 =
// 24. The body font must be sized in points, because Qt reports -1 for a font sized in pixels.
double LabRunResultView::answerFontSize() {
    return answerPoints * design::ZorvaFont::body().pointSizeF() / defaultBodyPoints;
}

// The application model and the run are kept by reference and must outlive the view's use of them.
// Only the lasting widgets are built here; render inserts the notes and error cards when there is
// something to say.
LabRunResultView::LabRunResultView(AppModel &app, LabRunController &run, bool showText,
                                   bool showHeaders, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_run(run)
    , m_showText(showText)
    , m_showHeaders(showHeaders) {
    setObjectName(QStringLiteral("lab-run-result"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(design::pixels(design::ZorvaSpace::md));

    m_answer = new MarkdownView(
        MarkdownEnvironment{.transcriptFontSize = answerFontSize(), .codeActions = {}}, this);
    m_answer->setObjectName(QStringLiteral("lab-run-answer"));
    m_column->addWidget(m_answer);

    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("lab-run-status"));
    auto *status = new QHBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_activity = new design::OrbitActivity(activityPoints, m_status);
    status->addWidget(m_activity, 0, Qt::AlignVCenter);
    m_statusText = new design::ZorvaText(QString(), design::ZorvaFont::footnote(),
                                         design::ZorvaColor::textSecondary, m_status);
    status->addWidget(m_statusText, 1, Qt::AlignVCenter);
    m_column->addWidget(m_status);

    m_measurements = new QWidget(this);
    m_measurements->setObjectName(QStringLiteral("lab-run-measurements"));
    auto *measurements = new QVBoxLayout(m_measurements);
    measurements->setContentsMargins(0, 0, 0, 0);
    measurements->setSpacing(design::pixels(design::ZorvaSpace::md));
    measurements->addWidget(new LabDivider(m_measurements));
    m_tileGrid = new LabTileGrid(m_measurements);
    m_tileGrid->setObjectName(QStringLiteral("lab-run-tiles"));
    measurements->addWidget(m_tileGrid);
    m_factColumn = new QWidget(m_measurements);
    m_factColumn->setObjectName(QStringLiteral("lab-run-facts"));
    auto *facts = new QVBoxLayout(m_factColumn);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(0);
    measurements->addWidget(m_factColumn);
    m_column->addWidget(m_measurements);
    // Takes up the spare height, so the content stays at the top.
    m_column->addStretch();

    connect(&m_run, &LabRunController::changed, this, &LabRunResultView::render);
    m_content = labRunContent(m_run.state(), m_showText, m_showHeaders);
    // The content was computed just above, so render finds no difference between old and new.
    // Setting all the bits makes it draw everything regardless; signals from the controller carry
    // named flags only and never equal this value.
    render(~LabRunChanges());
}

void LabRunResultView::render(LabRunChanges changes) {
    // The new content is built before the old one is handed over, so both are at hand for the
    // comparisons below.
    const LabRunContent previous =
        std::exchange(m_content, labRunContent(m_run.state(), m_showText, m_showHeaders));
    const bool everything = changes == ~LabRunChanges();
    const auto &content = m_content;

    if (everything || previous.notes != content.notes) {
        // Deleting a widget also takes it out of its layout. The pointer is cleared at once
        // because the new content may have no notes to replace it with.
        delete m_notes;
        m_notes = nullptr;
        if (content.notes) {
            m_notes = new design::NoticeCard(design::NoticeCard::Kind::warning,
                                             QStringLiteral("Incompatible parameters were dropped"),
                                             *content.notes, std::nullopt, nullptr, this);
            m_notes->setObjectName(QStringLiteral("lab-run-notes"));
            // Index 0 keeps the notes above the answer.
            m_column->insertWidget(0, m_notes);
        }
    }

    m_answer->setVisible(content.showsText);
    // Parsing is skipped when only other fields changed. A hidden answer may keep an earlier run's
    // text, but that is never shown again: the next text follows a cleared state, so it carries
    // the text flag even if it reads the same.
    if (content.showsText && (changes & LabRunChange::text)) {
        m_answer->setText(m_run.state().text);
    }
    m_status->setVisible(content.statusLine.has_value());
    m_activity->setVisible(content.statusActivity);
    m_statusText->setText(content.statusLine.value_or(QString()));

    if (everything || previous.error != content.error) {
        delete m_error;
        m_error = nullptr;
        if (content.error) {
            std::optional<QString> action;
            std::function<void()> openModels;
            if (content.error->opensModels) {
                action = QStringLiteral("Open Models");
                openModels = [this] {
                    // A click does nothing when the Models tab is already the current one.
                    if (m_app.tab() != AppTab::models) {
                        m_app.setTab(AppTab::models);
                    }
                };
            }
            m_error =
                new design::NoticeCard(design::NoticeCard::Kind::error, content.error->title,
                                       content.error->message, action, std::move(openModels), this);
            m_error->setObjectName(QStringLiteral("lab-run-error"));
            // The position is looked up each time because the notes card shifts it: the
            // measurements sit at index 2 without notes and at 3 with them. The error card lands
            // right above them in both cases.
            m_column->insertWidget(m_column->indexOf(m_measurements), m_error);
        }
    }

    m_measurements->setVisible(content.showsMeasurements);
    if (everything || previous.tiles != content.tiles) {
        showTiles(content.tiles);
    }
    if (everything || previous.facts != content.facts) {
        showFacts(content.facts);
    }
}

// Keeps the widgets when the labels match in number and order, which is the usual case during a
// run, and then changes values only. Otherwise, as when the tiles first appear or an empty list
// removes them, it rebuilds the whole set.
void LabRunResultView::showTiles(const std::vector<LabRunContent::Tile> &tiles) {
    const bool sameLabels =
        tiles.size() == m_tiles.size() &&
        std::equal(tiles.begin(), tiles.end(), m_tiles.begin(),
                   [](const LabRunContent::Tile &tile, const QWidget *shown) {
                       return shown->property("labTile").toString() == tile.label;
                   });
    if (!sameLabels) {
        for (QWidget *tile : m_tiles) {
            delete tile;
        }
        // The widgets are gone by now, so the list must not keep their pointers.
        m_tiles.clear();
        for (const auto &tile : tiles) {
            auto *shown =
                new design::MetricTile(tile.label, tile.value, tile.unit, tile.symbol, m_tileGrid);
            // The list holds plain widgets, so the label is stored on each one for the comparison
            // above to read back.
            shown->setProperty("labTile", tile.label);
            // Qt leaves a child hidden when it is created under a parent that is already visible,
            // so it has to be shown explicitly.
            shown->show();
            m_tiles.push_back(shown);
        }
        m_tileGrid->setTiles(m_tiles);
        return;
    }
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        // The cast holds because this method alone fills the list, with metric tiles. The sizes
        // were found equal above, so the index is in range. Unit and symbol need no update, as
        // each label comes with fixed ones.
        static_cast<design::MetricTile *>(m_tiles[index])->setValue(tiles[index].value);
    }
}

// Rows are reused by position. Unlike tiles they need no matching labels, because setFact replaces
// the label together with the value. Going from five facts to four deletes the last row and
// rewrites the other four.
void LabRunResultView::showFacts(const std::vector<LabRunContent::Fact> &facts) {
    // The constructor gave this widget a vertical box layout, which the cast depends on.
    auto *column = static_cast<QVBoxLayout *>(m_factColumn->layout());
    while (m_facts.size() > facts.size()) {
        delete m_facts.back();
        m_facts.pop_back();
    }
    for (std::size_t index = 0; index < facts.size(); ++index) {
        const auto &fact = facts[index];
        if (index < m_facts.size()) {
            m_facts[index]->setFact(fact.label, fact.value, fact.source, fact.mono);
        } else {
            auto *row = new FactRow(fact.label, fact.value, fact.source, fact.mono, m_factColumn);
            column->addWidget(row);
            m_facts.push_back(row);
        }
    }
    // A hidden widget takes no room in a box layout, so a running run shows its tiles without a
    // gap below them.
    m_factColumn->setVisible(!facts.empty());
}

} // namespace zorva::ui
