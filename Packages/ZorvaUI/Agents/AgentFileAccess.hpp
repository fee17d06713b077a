#pragma once

#include "ZorvaAgents/Tools/FileAccessing.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaUI/Agents/AgentFileReader.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::ui {

class Runner;
class RunnerScope;

// The bytes a save proposal writes: the text's UTF-8, nothing added.
struct AgentTextDocument {
    std::string data;

    [[nodiscard]] static AgentTextDocument fromText(std::string_view text) {
        return {std::string(text)};
    }
    friend bool operator==(const AgentTextDocument &, const AgentTextDocument &) = default;
};

// The files the user shared with an agent run and the run's pending save proposal, behind the
// "read_file" and "write_file" tools. Lives on the GUI thread, which alone reads and writes its
// state; the engine reaches it through service(), whose calls take what they need by a posted
// step and read files on their own thread. A file is held open from sharing until it leaves
// `granted`; a read under way keeps its own hold, so the descriptor closes when the last hold
// ends.
class AgentFileAccess final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t maxShared = 20;
    // How long a proposal waits before the save dialog shows, in seconds.
    static constexpr double proposalPause = 0.65;

    // One shared file.
    struct Granted {
        // "file-" and its number.
        std::string id;
        // The last path component when it was shared.
        std::string name;
        std::optional<std::int64_t> byteCount;
        std::optional<std::string> kind;
        // Absolute and lexically normal, links unresolved: how duplicates are told.
        std::filesystem::path path;
        // The open file; shared with the reads under way.
        std::shared_ptr<const SharedFile> file;

        friend bool operator==(const Granted &, const Granted &) = default;
    };

    // A text the run proposes to save, waiting for the user.
    struct ExportProposal {
        core::UUID id;
        // As the tool proposed it: the save dialog's default name, never its folder.
        std::string fileName;
        AgentTextDocument document;

        friend bool operator==(const ExportProposal &, const ExportProposal &) = default;
    };

    struct State {
        std::vector<Granted> granted;
        std::optional<ExportProposal> exportProposal;
        bool isExporterPresented = false;

        friend bool operator==(const State &, const State &) = default;
    };

    // The fields a change touched, as a mask.
    enum Field : unsigned { granted = 1U, exportProposal = 2U, isExporterPresented = 4U };

    // How the save dialog ended: the result, or the failure the proposing call throws.
    using ExportOutcome = std::variant<agents::FileWriteResult, std::exception_ptr>;

    explicit AgentFileAccess(Runner &runner, QObject *parent = nullptr);
    // Ends a pending proposal as cancelled.
    ~AgentFileAccess() override;
    AgentFileAccess(const AgentFileAccess &) = delete;
    AgentFileAccess &operator=(const AgentFileAccess &) = delete;

    [[nodiscard]] const State &state() const noexcept { return m_state; }
    // The last number given to a shared file; never reset.
    [[nodiscard]] std::int64_t counter() const noexcept { return m_counter; }

    // Shares the files at these paths, opened on a worker, in order; finishes on the GUI
    // thread with the refusals in order, each naming its files (empty when each was shared or
    // already was). A file that holds no text an agent can read is refused; past the limit the
    // files left out are named after its sentence.
    QFuture<std::vector<std::string>> grant(std::vector<std::filesystem::path> paths);
    // Stops sharing the first file with this identifier; an unknown one changes nothing.
    void revoke(std::string_view id);
    // Stops every share and ends a pending proposal as cancelled.
    void releaseAll();
    // Ends the pending proposal with the dialog's outcome; without one, nothing happens.
    void finishExport(ExportOutcome outcome);
    // Saves the pending proposal `proposalID` as `chosen` (the folder and name the user picked)
    // on a worker, then ends it: saved under the name, or failed with the reason. A proposal
    // that is no longer pending is not written.
    void saveExport(const core::UUID &proposalID, const std::filesystem::path &chosen);

    // The file service the engine calls on its own threads; it outlives this object safely
    // (then nothing is shared and proposals end cancelled).
    [[nodiscard]] std::shared_ptr<const agents::FileAccessing> service() const;

    // Absolute and lexically normal, without a trailing separator; links unresolved.
    [[nodiscard]] static std::filesystem::path standardised(const std::filesystem::path &path);

Q_SIGNALS:
    void changed(unsigned fields);

private:
    struct Bridge;
    class Service;
    struct Probed;

    void applyGrant(Probed &probed, std::vector<std::string> &messages);
    // Engine-side steps, on the GUI thread.
    void publish(const core::UUID &id, std::string fileName, std::string text,
                 std::shared_ptr<std::promise<agents::FileWriteResult>> wait);
    void finishProposal(const core::UUID &id, ExportOutcome outcome);
    void update(const State &before);

    State m_state;
    std::int64_t m_counter = 0;
    // The waiting proposeWrite call, resumed once.
    std::shared_ptr<std::promise<agents::FileWriteResult>> m_exportWait;
    std::shared_ptr<Bridge> m_bridge;
    // Last, so that its jobs end before the state goes.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui
