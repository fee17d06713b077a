#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Components/TextLines.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchResult.hpp"

#include <QAbstractButton>
#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::ui {

// One Hub search result as a navigation row: the name, a facts line and the preliminary
// verdict, with a chevron. Read as one element; the caller connects `clicked` and asks `repo`.
// The row paints its texts and symbols itself, where a column of text widgets and a compact
// label would stand: a page makes 30 rows at once.
class HubResultRow final : public QAbstractButton {
    Q_OBJECT

public:
    // The size part of the preliminary verdict; `tight` when little or no memory is left.
    struct SizeCheck {
        std::string text;
        bool tight = false;
        friend bool operator==(const SizeCheck &, const SizeCheck &) = default;
    };

    struct Content {
        QString name;
        QString facts;
        QString verdict;
        QString verdictSymbol;
        design::DynamicColor verdictColor;
        friend bool operator==(const Content &, const Content &) = default;
    };

    // `locale` is an ICU locale name ("de_DE") for the download count.
    HubResultRow(const local::HubSearchResult &result, const local::DeviceFacts &device,
                 const std::string &locale, QWidget *parent = nullptr);

    // Shows another result in place; texts that stay keep their layouts.
    void rebind(const local::HubSearchResult &result, const local::DeviceFacts &device,
                const std::string &locale);

    // The estimated size against the governor's budget for the installed memory alone, so it
    // reads no live figure; none without a listed size.
    [[nodiscard]] static std::optional<SizeCheck> sizeCheck(const local::HubSearchResult &result,
                                                            const local::DeviceFacts &device);
    // Author, size, bits and downloads, " · "-joined.
    [[nodiscard]] static QString facts(const local::HubSearchResult &result,
                                       const std::string &locale);
    [[nodiscard]] static Content content(const local::HubSearchResult &result,
                                         const local::DeviceFacts &device,
                                         const std::string &locale);

    [[nodiscard]] const Content &shown() const noexcept { return m_content; }
    [[nodiscard]] const QString &repo() const noexcept { return m_repo; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // One of the row's wrapping texts, measured once per text.
    struct Text {
        QString text;
        QFont font;
        design::TextMeasure measure;
        // The width the text asks for, and its lines there: a layout pass asks for the row's
        // height at the width the row asks for, so the widest text is laid out there twice.
        int naturalWidth = 0;
        mutable std::optional<design::TextLines> naturalLines;
        void set(const QString &to);
        [[nodiscard]] design::TextLines at(int width) const;
        // The text widget's preferred size as its layout item gives it.
        [[nodiscard]] QSize hint() const;
    };
    // Where the parts stand at one width, and the lines they show there.
    struct Placed {
        int height = 0;
        QRect name, facts, icon, verdict, chevron;
        design::TextLines nameLines, factsLines, verdictLines;
    };
    void present(const QString &repo);
    [[nodiscard]] const Placed &placed(int width) const;

    Content m_content;
    QString m_repo;
    Text m_name;
    Text m_facts;
    Text m_verdict;
    // The verdict symbol's points and side, and the chevron's side.
    double m_symbolPoints;
    int m_symbolSide;
    int m_chevronSide;
    // A layout pass asks a few widths (the row's own, the page's natural one, the shown one);
    // painting asks the last.
    static constexpr std::size_t keptPlacements = 4;
    mutable design::BoundedCache<int, Placed> m_placed{keptPlacements};
};

} // namespace zorva::ui
