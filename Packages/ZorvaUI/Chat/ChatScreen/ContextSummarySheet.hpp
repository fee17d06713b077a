#pragma once

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QAbstractButton;

namespace zorva::design {
class NoticeCard;
class ZorvaCard;
} // namespace zorva::design

namespace zorva::ui {

class SelectableText;

// The summary a conversation's requests carry in place of its older turns, as the model
// receives it: how many messages it stands for, who wrote it and when, its exact text, a
// caution, and a button that hands forgetting to the presenter. It reads nothing itself and
// never closes on its own after a forget.
class ContextSummarySheet final : public QWidget {
    Q_OBJECT

public:
    ContextSummarySheet(core::ContextSummary summary, QString modelName,
                        std::function<void()> forget, QWidget *parent = nullptr);

    // The identity the sheet is presented by: the last covered message, the count and the
    // generation ("m42#12#1"), so a rewritten or folded summary is another sheet.
    [[nodiscard]] static std::string identity(const core::ContextSummary &summary);
    // The notice's message, with the date already formatted.
    [[nodiscard]] static std::string explanation(const core::ContextSummary &summary,
                                                 std::string_view modelName, std::string_view date);

    [[nodiscard]] const core::ContextSummary &summary() const { return m_summary; }
    [[nodiscard]] QAbstractButton *doneButton() const { return m_done; }
    [[nodiscard]] QAbstractButton *forgetButton() const { return m_forget; }
    [[nodiscard]] design::NoticeCard *notice() const { return m_notice; }
    [[nodiscard]] design::ZorvaCard *card() const { return m_card; }
    [[nodiscard]] SelectableText *text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    core::ContextSummary m_summary;
    QAbstractButton *m_done;
    QAbstractButton *m_forget;
    design::NoticeCard *m_notice;
    design::ZorvaCard *m_card;
    SelectableText *m_text;
};

} // namespace zorva::ui
