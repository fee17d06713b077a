#pragma once

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QFileDialog;
class QLineEdit;
class QMessageBox;
class QTextDocument;
class QTimer;
class QVBoxLayout;

namespace zorva::ui {

class AppModel;

// The Knowledge page's scrolling body over its controller: the privacy card, the import
// section with its progress and issues, the search section with its hit cards, and the
// documents with their delete confirmation. Renders the controller's state; starts nothing of
// its own but the debounced search and the importer.
class KnowledgeContent final : public QWidget {
    Q_OBJECT

public:
    // The wait between the last change of the query and its search.
    static constexpr int searchDelayMilliseconds = 220;
    static constexpr std::size_t excerptRadius = 150;

    KnowledgeContent(AppModel &app, KnowledgeController &model, QWidget *parent = nullptr);
    ~KnowledgeContent() override;

    // The importer's one filter, by the kinds it imports; it lists every file, and the import
    // names each one it refuses.
    static const QString importKinds;

    // The importer's outcome: the files picked, or why it failed.
    using ImporterResult = std::variant<std::vector<std::filesystem::path>, std::exception_ptr>;
    void handleImporterResult(const ImporterResult &result);
    void showImporter();
    // Starts the deletion on its own; its toast shows even when the page has gone.
    void deleteItem(const KnowledgeController::Item &item);
    // Asks before deleting the item.
    void confirmDeletion(const KnowledgeController::Item &item);

    [[nodiscard]] QFileDialog *importer() const;
    [[nodiscard]] QMessageBox *deleteConfirmation() const;
    [[nodiscard]] const std::optional<std::string> &expandedHit() const { return m_expandedHit; }
    [[nodiscard]] QTimer *searchTimer() const { return m_searchTimer; }

    // ---- What the sections show, from the state ----
    [[nodiscard]] static QString privacyHeading();
    [[nodiscard]] static QString privacyText();
    // "Reading file 2 of 5".
    [[nodiscard]] static QString progressLine(const KnowledgeController::Progress &progress);
    // The share of files finished; absent for an import of one file.
    [[nodiscard]] static std::optional<double>
    progressFraction(const KnowledgeController::Progress &progress);
    [[nodiscard]] static design::NoticeCard::Kind
    issueNoticeKind(KnowledgeController::Issue::Kind kind);
    [[nodiscard]] static QString issueTitle(const KnowledgeController::Issue &issue);
    // After an import of `added` documents; absent when the issues explain it.
    [[nodiscard]] static std::optional<design::Toast> importToast(int added, bool hasIssues);
    [[nodiscard]] static design::Toast deletionToast(std::int64_t bytesFreed);
    [[nodiscard]] static QString deletionTitle(const std::string &name);
    [[nodiscard]] static QString deletionMessage();
    [[nodiscard]] static QString rankText(int index);
    [[nodiscard]] static QString passageBadge(std::int64_t ordinal);
    [[nodiscard]] static QString scoreBadge(double score);
    [[nodiscard]] static QString noMatchText(const std::string &searchedQuery);
    // The excerpt of a collapsed hit card, each occurrence of each term bold; built from the
    // passage's text inserted as text, never from markup.
    static void highlightedExcerpt(QTextDocument &document, const std::string &passage,
                                   const std::string &searchedQuery);
    [[nodiscard]] static QString totalsLine(const KnowledgeController &model);
    [[nodiscard]] static QString sizeLine(const KnowledgeController::Item &item);
    [[nodiscard]] static QString originLine(const KnowledgeController::Item &item);
    [[nodiscard]] static QString kindSymbol(const std::string &kind);
    [[nodiscard]] static QString kindLabel(const std::string &kind);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render(KnowledgeController::Changes changes);
    void renderImportSection();
    void renderSearchResults();
    void renderDocuments();
    QWidget *privacyCard();
    QWidget *searchSection();
    QWidget *hitCard(int index, const persistence::ChunkHit &hit);
    void importFinished(int added);

    AppModel &m_app;
    KnowledgeController &m_model;
    QWidget *m_toolbarImport = nullptr;
    QVBoxLayout *m_importSection = nullptr;
    QWidget *m_search = nullptr;
    QLineEdit *m_searchField = nullptr;
    QWidget *m_searchSpinner = nullptr;
    QWidget *m_clearSearch = nullptr;
    QVBoxLayout *m_results = nullptr;
    QVBoxLayout *m_documents = nullptr;
    QTimer *m_searchTimer = nullptr;
    std::optional<std::string> m_expandedHit;
    std::optional<KnowledgeController::Item> m_deleting;
    QPointer<QFileDialog> m_importer;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
