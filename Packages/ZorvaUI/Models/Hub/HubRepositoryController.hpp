#pragma once

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/HubDiscovery/HubCompatibility.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"
#include "ZorvaLocal/HubDiscovery/HubRepositoryInspection.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace zorva::ui {

class Runner;

class LocalModels;

// The state behind the page of one Hub repository: its inspection, the verdict, the drafted
// experimental card with its fit on this computer, and the adding of that card. The inspection
// runs on the controller's worker and comes back by a queued call; only the newest load writes
// `phase`, and a stopped one writes nothing.
class HubRepositoryController final : public QObject {
    Q_OBJECT

public:
    // Everything the loaded page shows. Unsupported: no card, error or report; supported:
    // either a card and its report, or the refusal of the draft.
    struct Loaded {
        local::HubRepositoryInspection inspection;
        local::HubCompatibility compatibility = local::HubCompatibility::unsupported("");
        std::optional<local::LocalModelCard> card{};
        std::optional<std::string> cardError{};
        std::optional<local::CompatibilityReport> report{};

        friend bool operator==(const Loaded &, const Loaded &) = default;
    };

    class Phase {
    public:
        struct Loading {
            friend bool operator==(const Loading &, const Loading &) = default;
        };
        using Case = std::variant<Loading, Loaded, local::HubError>;

        [[nodiscard]] static Phase loading() { return Phase(Loading{}); }
        [[nodiscard]] static Phase loaded(Loaded value) { return Phase(std::move(value)); }
        [[nodiscard]] static Phase failed(local::HubError error) { return Phase(std::move(error)); }

        [[nodiscard]] const Case &value() const noexcept { return m_case; }
        [[nodiscard]] bool isLoading() const noexcept {
            return std::holds_alternative<Loading>(m_case);
        }
        [[nodiscard]] const Loaded *loadedValue() const noexcept {
            return std::get_if<Loaded>(&m_case);
        }
        [[nodiscard]] const local::HubError *failure() const noexcept {
            return std::get_if<local::HubError>(&m_case);
        }

        friend bool operator==(const Phase &, const Phase &) = default;

    private:
        explicit Phase(Case value)
            : m_case(std::move(value)) {}
        Case m_case;
    };

    // The inspections run on `runner`, which must outlive the controller.
    explicit HubRepositoryController(Runner &runner, QObject *parent = nullptr);
    // Stops the inspection running and joins the worker; its result is dropped.
    ~HubRepositoryController() override;
    HubRepositoryController(const HubRepositoryController &) = delete;
    HubRepositoryController &operator=(const HubRepositoryController &) = delete;

    [[nodiscard]] const Phase &phase() const noexcept { return m_phase; }
    [[nodiscard]] bool isAdding() const noexcept { return m_isAdding; }
    // Signals only when the phase differs from the one held.
    void setPhase(Phase phase);

    // Sets `loading`, then inspects the repository at its current commit and sets the outcome.
    // A later load or stop() supersedes this one, which then writes nothing. The future finishes
    // on the GUI thread once the outcome is applied or dropped.
    QFuture<void> load(const std::string &repo, LocalModels &local);
    // Stops the inspection running, leaving `phase` as it is (loading).
    void stop();
    // Whether a load has started and neither finished nor been stopped.
    [[nodiscard]] bool isInspecting() const noexcept { return m_inspecting; }

    // Adds the card as an imported model and starts its download; nothing on success, else
    // the failure. `isAdding` holds while it runs.
    QFuture<std::optional<core::ZorvaError>> add(const local::LocalModelCard &card,
                                                 LocalModels &local);

Q_SIGNALS:
    void phaseChanged();
    void isAddingChanged();

private:
    struct Request;
    struct Outcome;

    void work(std::stop_token stop);
    void apply(std::uint64_t run, Outcome outcome);
    void setAdding(bool adding);

    Phase m_phase = Phase::loading();
    bool m_isAdding = false;
    bool m_inspecting = false;
    // The newest load; a result of any other is dropped.
    std::uint64_t m_run = 0;

    std::mutex m_mutex;
    std::unique_ptr<Request> m_pending;
    // A job takes the loads one after another while this is set.
    bool m_draining = false;
    // Stops the inspection the job runs now.
    std::stop_source m_running;
    // Last: its job ends before the members it uses go.
    RunnerScope m_jobs;
};

} // namespace zorva::ui
