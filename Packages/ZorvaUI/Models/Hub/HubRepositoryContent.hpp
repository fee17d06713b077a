#pragma once

// What the page of one Hub repository shows, as values computed from the controller's loaded
// record and the on-device state: texts, rows, colours, object names and enabled states.

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/HubDiscovery/HubRepositoryInspection.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryController.hpp"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// One label and value row; a missing value shows the row's placeholder.
struct RepositoryFact {
    QString label;
    std::optional<QString> value;
    bool mono = false;

    friend bool operator==(const RepositoryFact &, const RepositoryFact &) = default;
};

// The ten rows of the "Repository" card.
[[nodiscard]] std::vector<RepositoryFact>
repositoryFacts(const local::HubRepositoryInspection &inspection, const std::string &locale = {});

// The repository's page: the Hub's web address followed by the repository, when that is an
// https address.
[[nodiscard]] std::optional<QUrl> repositoryPage(const std::string &hubWebAddress,
                                                 const std::string &repo);

// The "Files" block: the title's detail, the largest planned files (at most eight), and the
// lines about the smaller and the ignored files.
struct RepositoryFiles {
    static constexpr std::size_t shownFiles = 8;

    QString detail;
    std::vector<RepositoryFact> rows;
    std::optional<QString> smallerFiles;
    std::optional<QString> ignoredFiles;

    friend bool operator==(const RepositoryFiles &, const RepositoryFiles &) = default;
};
[[nodiscard]] RepositoryFiles repositoryFiles(const local::HubRepositoryInspection &inspection);

// Whether and how the repository can be added.
struct RepositoryVerdict {
    enum class Kind {
        // The runtime cannot run it, or the draft was refused: a "Cannot be added" notice.
        unsupported,
        refused,
        // The verdict card with the fit report and the add controls.
        card
    };
    Kind kind = Kind::card;
    QString objectName;
    // The notice's title and message.
    QString title;
    QString message;
    // The card's headline, further reasons and notes, and licence sentence.
    QString headline;
    QStringList bullets;
    std::optional<QString> licenceSentence;

    friend bool operator==(const RepositoryVerdict &, const RepositoryVerdict &) = default;
};
[[nodiscard]] RepositoryVerdict repositoryVerdict(const HubRepositoryController::Loaded &loaded);

// The control under the verdict, by installation, download status and whether an add runs.
struct AddControls {
    enum class Kind { installed, downloading, notForDevice, add };
    Kind kind = Kind::add;
    QString objectName;
    // The label, the notice's title or the button's title.
    QString text;
    // The notice's message, or the note under the progress.
    std::optional<QString> detail;
    QString symbol;
    design::DynamicColor color = design::ZorvaColor::textPrimary;
    bool enabled = true;

    friend bool operator==(const AddControls &, const AddControls &) = default;
};
enum class IsInstalled { no, yes };
enum class IsAdding { no, yes };
[[nodiscard]] AddControls addControls(const local::LocalModelCard &card,
                                      const local::CompatibilityReport &report,
                                      IsInstalled installed, const local::DownloadStatus *status,
                                      IsAdding adding);

// The toast after a successful add: "Added as experimental. Downloading 1.2 GB."
[[nodiscard]] QString addedToastText(const local::LocalModelCard &card);

} // namespace zorva::ui
