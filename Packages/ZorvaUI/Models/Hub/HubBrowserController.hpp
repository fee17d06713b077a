#pragma once

#include "ZorvaLocal/HubDiscovery/HubError.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchQuery.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchResult.hpp"
#include "ZorvaUI/Models/Hub/HubTaskFilter.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::local {
struct HubDiscovery;
} // namespace zorva::local

namespace zorva::ui {

class Runner;

// The state of one Hub search page: the text and filters the user set, and where the latest
// search stands. Each search runs on a worker of its own and comes back by a queued call
// carrying its run number; starting a search stops the one before, and only the latest run
// ever writes the phase.
class HubBrowserController final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view defaultPublisher = "mlx-community";
    static constexpr std::int64_t resultLimit = 30;

    struct Phase {
        struct idle {
            friend bool operator==(const idle &, const idle &) = default;
        };
        struct searching {
            friend bool operator==(const searching &, const searching &) = default;
        };
        // In the order the discovery gave them; possibly empty.
        struct loaded {
            std::vector<local::HubSearchResult> results;
            friend bool operator==(const loaded &, const loaded &) = default;
        };
        struct failed {
            local::HubError error;
            friend bool operator==(const failed &, const failed &) = default;
        };
        std::variant<idle, searching, loaded, failed> value;
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    // The searches run on `runner`, which must outlive the controller.
    explicit HubBrowserController(Runner &runner, QObject *parent = nullptr);
    // Stops every search still running and waits for it; none of them writes.
    ~HubBrowserController() override;
    HubBrowserController(const HubBrowserController &) = delete;
    HubBrowserController &operator=(const HubBrowserController &) = delete;

    [[nodiscard]] const std::string &text() const noexcept { return m_text; }
    void setText(std::string text);
    [[nodiscard]] bool mlxCommunityOnly() const noexcept { return m_mlxCommunityOnly; }
    void setMlxCommunityOnly(bool only);
    [[nodiscard]] HubTaskFilter task() const noexcept { return m_task; }
    void setTask(HubTaskFilter task);
    [[nodiscard]] const std::optional<std::int64_t> &bits() const noexcept { return m_bits; }
    void setBits(std::optional<std::int64_t> bits);
    [[nodiscard]] const std::optional<std::int64_t> &maxBytes() const noexcept {
        return m_maxBytes;
    }
    void setMaxBytes(std::optional<std::int64_t> maxBytes);
    [[nodiscard]] const Phase &phase() const noexcept { return m_phase; }
    // The text as typed when the latest search started.
    [[nodiscard]] const std::string &searchedText() const noexcept { return m_searchedText; }

    // The query for the text and filters now. A publisher typed before a "/" wins over the
    // publisher toggle; an empty one keeps it.
    [[nodiscard]] local::HubSearchQuery query() const;

    // Starts a search with the query now and returns; the one before is stopped.
    void search(const local::HubDiscovery &hub);

Q_SIGNALS:
    void textChanged();
    void mlxCommunityOnlyChanged();
    void taskChanged();
    void bitsChanged();
    void maxBytesChanged();
    void phaseChanged();
    void searchedTextChanged();

private:
    void finish(std::uint64_t run, Phase phase);
    void setPhase(Phase phase);

    std::string m_text;
    bool m_mlxCommunityOnly = true;
    HubTaskFilter m_task = HubTaskFilter::any;
    std::optional<std::int64_t> m_bits;
    std::optional<std::int64_t> m_maxBytes;
    Phase m_phase{Phase::idle{}};
    std::string m_searchedText;

    std::uint64_t m_run = 0;
    // Stops the latest search; a new search or the controller's going asks it.
    std::stop_source m_searching;
    // Last: its jobs end before the members they use go.
    RunnerScope m_jobs;
};

} // namespace zorva::ui
