#pragma once

// The arena tab's controller: the navigation path above the setup form, the comparison last
// started, the draft and the one-time restore flag. The application model holds one for its
// whole life, so leaving the tab keeps the page, the draft and the streaming lanes. Its store
// work (the last contenders, the run budget) runs on the application's runner; writes go on
// the serial lane, in order.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaDraft.hpp"

#include <QFuture>
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

class AppModel;
class ArenaController;
class RunnerScope;

// One page of the arena's stack above the setup form.
struct ArenaRoute {
    enum class Kind { session, live, history };

    Kind kind = Kind::live;
    // The stored comparison of a session route; empty otherwise.
    std::string sessionID{};

    [[nodiscard]] static ArenaRoute session(std::string identifier) {
        return {Kind::session, std::move(identifier)};
    }
    [[nodiscard]] static ArenaRoute live() { return {Kind::live, {}}; }
    [[nodiscard]] static ArenaRoute history() { return {Kind::history, {}}; }

    friend bool operator==(const ArenaRoute &, const ArenaRoute &) = default;
};

enum class ArenaWorkspaceChange { path, live, draft, restored };

class ArenaWorkspace final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view lastCompetitorsKey = "arena.lastCompetitors";
    static constexpr std::string_view runBudgetKey = "arena.runBudgetUSD";

    // Whether a model can be put in the draft: known to the library, or available, as asked.
    using Usable = std::function<bool(const core::ModelRef &)>;

    // The application's workspace, made on first use and kept by the application model.
    [[nodiscard]] static ArenaWorkspace &shared(AppModel &app);

    explicit ArenaWorkspace(AppModel &app, QObject *parent = nullptr);
    ~ArenaWorkspace() override;

    [[nodiscard]] const std::vector<ArenaRoute> &path() const noexcept { return m_path; }
    [[nodiscard]] const std::shared_ptr<ArenaController> &live() const noexcept { return m_live; }
    [[nodiscard]] const ArenaDraft &draft() const noexcept { return m_draft; }
    [[nodiscard]] bool restored() const noexcept { return m_restored; }

    void setPath(std::vector<ArenaRoute> path);
    void push(ArenaRoute route);
    // Always signals.
    void setLive(std::shared_ptr<ArenaController> live);
    void setDraft(ArenaDraft draft);
    void setRestored(bool restored);

    // Starts a comparison from the draft; the future finishes once the start has succeeded
    // (the live page opened) or failed (an error toast shown).
    QFuture<void> run();
    // Refills the draft from a comparison and returns to the setup form.
    void reuse(const persistence::ArenaSessionRecord &record,
               const std::vector<core::ModelRef> &models);
    // Once per workspace: an empty draft gets the last run's contenders still usable.
    void restore();

    // The stored budget, absent when there is none or it cannot be read.
    QFuture<std::optional<double>> loadBudget();
    // Stores a budget, or removes it; the last call is the one stored.
    void saveBudget(std::optional<double> budgetUSD);

    // The draft a reuse makes, field by field in the order the setup is refilled.
    [[nodiscard]] static ArenaDraft reused(ArenaDraft draft,
                                           const persistence::ArenaSessionRecord &record,
                                           const std::vector<core::ModelRef> &models,
                                           const Usable &available);
    // The stored contenders that parse and are usable, in the stored order.
    [[nodiscard]] static std::vector<core::ModelRef>
    restoredCompetitors(const std::vector<std::string> &stored, const Usable &usable);

Q_SIGNALS:
    void changed(zorva::ui::ArenaWorkspaceChange what);

private:
    void applyRestore(const std::vector<std::string> &stored);

    AppModel &m_app;
    std::vector<ArenaRoute> m_path;
    std::shared_ptr<ArenaController> m_live;
    ArenaDraft m_draft;
    bool m_restored = false;
    // Last, so that its jobs end before the state they apply to.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::ArenaRoute> {
    std::size_t operator()(const zorva::ui::ArenaRoute &route) const noexcept {
        return std::hash<std::string>{}(route.sessionID) * 3 + static_cast<std::size_t>(route.kind);
    }
};

Q_DECLARE_METATYPE(zorva::ui::ArenaWorkspaceChange)
