#pragma once

// The card of one stored benchmark record, and the row that sets three figures of one model
// side by side.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"

#include <functional>
#include <string>

namespace zorva::ui {

// "benchmark-record": kind, prompt set, where and when, the figures, the facts line and the
// summary; its trash button ("benchmark-record-delete") deletes at once.
class BenchmarkRecordCard final : public design::ZorvaCard {
    Q_OBJECT

public:
    BenchmarkRecordCard(std::string id, const core::ModelRef &model, BenchmarkRecordContent content,
                        std::function<void(const std::string &)> onDelete,
                        QWidget *parent = nullptr);

    [[nodiscard]] const std::string &recordID() const noexcept { return m_id; }
    [[nodiscard]] const BenchmarkRecordContent &recordContent() const noexcept { return m_content; }

private:
    std::string m_id;
    BenchmarkRecordContent m_content;
};

// "comparison-row": the name and a detail over the decode, first-token and peak tiles.
class ComparisonRowView final : public QWidget {
    Q_OBJECT

public:
    explicit ComparisonRowView(const ComparisonRow &row, QWidget *parent = nullptr);
};

} // namespace zorva::ui
