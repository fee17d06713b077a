#pragma once

#include "ZorvaCore/CodeDiff/CodeDiff.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QStackedLayout;

namespace zorva::design {
class EmptyStateView;
class ToggleChip;
class ZorvaBadge;
} // namespace zorva::design

namespace zorva::ui {

class CodeDiffListing;
class RunnerScope;

// Shows line by line how a later code block differs from an earlier one: counts of added and
// removed lines, a switch that hides unchanged lines, both sides' line numbers, and a button
// that copies the later text. The diff is computed on a worker once, when the sheet is first
// shown; until it arrives the counts read 0 and the listing is empty.
class CodeCompareSheet final : public QWidget {
    Q_OBJECT

public:
    // The diff runs as a job of `jobs`, which must outlive the sheet's first showing.
    CodeCompareSheet(RunnerScope &jobs, std::string oldText, std::string newText,
                     std::optional<std::string> language, QWidget *parent = nullptr);
    ~CodeCompareSheet() override;

    // The rows' font size in points: 13 at the standard text size, following it.
    [[nodiscard]] static double scaledSize();

    [[nodiscard]] const std::string &oldText() const { return m_old; }
    [[nodiscard]] const std::string &newText() const { return m_new; }
    [[nodiscard]] const std::optional<std::string> &language() const { return m_language; }
    // The whole diff, in display order; empty until it has been computed.
    [[nodiscard]] const std::vector<core::CodeDiff::Line> &lines() const { return m_lines; }
    [[nodiscard]] bool hasLines() const { return m_computed; }
    [[nodiscard]] bool changesOnly() const { return m_changesOnly; }
    void setChangesOnly(bool changesOnly);

    [[nodiscard]] QAbstractButton *doneButton() const { return m_done; }
    [[nodiscard]] QAbstractButton *copyButton() const { return m_copy; }
    [[nodiscard]] QAbstractButton *changesOnlyToggle() const;
    [[nodiscard]] design::ZorvaBadge *addedBadge() const { return m_added; }
    [[nodiscard]] design::ZorvaBadge *removedBadge() const { return m_removed; }
    [[nodiscard]] CodeDiffListing *listing() const { return m_listing; }
    [[nodiscard]] design::EmptyStateView *noDifferences() const { return m_same; }
    // The listing, or the "No differences" view.
    [[nodiscard]] QWidget *content() const;

Q_SIGNALS:
    // The diff arrived from the worker.
    void linesChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setLines(std::vector<core::CodeDiff::Line> lines);
    // The header's counts and the content for the current lines.
    void refresh();

    RunnerScope &m_jobs;
    std::string m_old;
    std::string m_new;
    std::optional<std::string> m_language;
    std::vector<core::CodeDiff::Line> m_lines;
    bool m_changesOnly = false;
    bool m_started = false;
    bool m_computed = false;

    QAbstractButton *m_done;
    QAbstractButton *m_copy;
    QHBoxLayout *m_header;
    design::ZorvaBadge *m_added = nullptr;
    design::ZorvaBadge *m_removed = nullptr;
    design::ToggleChip *m_toggle;
    QStackedLayout *m_content;
    CodeDiffListing *m_listing;
    design::EmptyStateView *m_same;
    // Last: joined before the rest goes.
};

} // namespace zorva::ui
