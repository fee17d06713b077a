/*
 * Turns the typed text and the filters into a Hub query, runs it as a job on the runner and
 * publishes where it stands as a phase. The setters store a value and signal only a real change;
 * they start no search themselves. search() stops the previous run, moves to searching and starts
 * the job, whose result reaches observers through finish() and setPhase().
 */
#include "ZorvaUI/Models/Hub/HubBrowserController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace zorva::ui {
namespace {

using Phase = HubBrowserController::Phase;

// What one search gives, or nothing when it was stopped or cancelled.
std::optional<Phase> outcome(const local::HubDiscovery &hub, const local::HubSearchQuery &query,
                             const std::stop_token &stop) {
    try {
        return Phase{Phase::loaded{hub.search(query, stop)}};
    } catch (const local::HubError &error) {
        return Phase{Phase::failed{error}};
    } catch (...) {
        // Whatever else was thrown is wrapped first: a cancellation becomes no result, and the
        // rest becomes an offline error carrying the wrapped message.
        const core::ZorvaError error = core::ZorvaError::wrap(std::current_exception());
        if (error.errorCase() == core::ZorvaError::Case::cancelled) {
            return std::nullopt;
        }
        return Phase{Phase::failed{local::HubError::offline(error.message())}};
    }
}

} // namespace

HubBrowserController::HubBrowserController(Runner &runner, QObject *parent)
    : QObject(parent)
    , m_jobs(*this, runner) {}

HubBrowserController::~HubBrowserController() {
    // The running search is told to stop before m_jobs, destroyed after this body, waits for it.
    m_searching.request_stop();
}

void HubBrowserController::setText(std::string text) {
    if (m_text != text) {
        m_text = std::move(text);
        Q_EMIT textChanged();
    }
}

void HubBrowserController::setMlxCommunityOnly(bool only) {
    if (m_mlxCommunityOnly != only) {
        m_mlxCommunityOnly = only;
        Q_EMIT mlxCommunityOnlyChanged();
    }
}

void HubBrowserController::setTask(HubTaskFilter task) {
    if (m_task != task) {
        m_task = task;
        Q_EMIT taskChanged();
    }
}

void HubBrowserController::setBits(std::optional<std::int64_t> bits) {
    if (m_bits != bits) {
        m_bits = bits;
        Q_EMIT bitsChanged();
    }
}

void HubBrowserController::setMaxBytes(std::optional<std::int64_t> maxBytes) {
    if (m_maxBytes != maxBytes) {
        m_maxBytes = maxBytes;
        Q_EMIT maxBytesChanged();
    }
}

local::HubSearchQuery HubBrowserController::query() const {
    const std::string_view trimmed = core::text::trimmed(m_text);
    std::optional<std::string> author;
    if (m_mlxCommunityOnly) {
        author = std::string(defaultPublisher);
    }
    std::string_view search = trimmed;
    // Only the first slash splits. "lmstudio-community/phi" searches "phi" by that author, "a/b/c"
    // searches "b/c" by "a", and "/phi" keeps the author the toggle gave, if any.
    if (const auto slash = trimmed.find('/'); slash != std::string_view::npos) {
        const std::string_view publisher =
            core::text::trimmed(trimmed.substr(0, slash), core::text::TrimSet::blanks);
        if (!publisher.empty()) {
            author = std::string(publisher);
        }
        search = core::text::trimmed(trimmed.substr(slash + 1), core::text::TrimSet::blanks);
    }
    local::HubSearchQuery out;
    out.text = std::string(search);
    out.author = std::move(author);
    if (const auto tag = pipelineTask(m_task)) {
        out.pipelineTask = std::string(*tag);
    }
    out.quantizationBits = m_bits;
    out.maxBytes = m_maxBytes;
    out.minBytes = std::nullopt;
    out.sort = local::HubSearchQuery::Sort::downloads;
    out.limit = resultLimit;
    return out;
}

void HubBrowserController::search(const local::HubDiscovery &hub) {
    // A stop source cannot be reset once asked, so the old job keeps its stopped token and the new
    // one gets a fresh source.
    m_searching.request_stop();
    m_searching = std::stop_source();
    const local::HubSearchQuery query = this->query();
    // Updated before the phase, so whoever reacts to phaseChanged reads the text this search
    // started with.
    if (m_searchedText != m_text) {
        m_searchedText = m_text;
        Q_EMIT searchedTextChanged();
    }
    setPhase(Phase{Phase::searching{}});

    const std::uint64_t run = ++m_run;
    // The job holds its own copies of the hub and the query, so later filter changes do not reach
    // it.
    m_jobs.run<std::optional<Phase>>(
        [hub, query, stop = m_searching.get_token()](std::stop_token) {
            std::optional<Phase> result = outcome(hub, query, stop);
            // A search may still complete after it was asked to stop; its result is dropped here.
            if (stop.stop_requested()) {
                result.reset();
            }
            return result;
        },
        // The run number drops a late one.
        [this, run](JobResult<std::optional<Phase>> &result) {
            if (result.value && *result.value) {
                finish(run, std::move(**result.value));
            }
        });
}

void HubBrowserController::finish(std::uint64_t run, Phase phase) {
    if (run == m_run) {
        setPhase(std::move(phase));
    }
}

void HubBrowserController::setPhase(Phase phase) {
    if (m_phase != phase) {
        m_phase = std::move(phase);
        Q_EMIT phaseChanged();
    }
}

} // namespace zorva::ui
