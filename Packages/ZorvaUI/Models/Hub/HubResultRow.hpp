#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchResult.hpp"

#include <QAbstractButton>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QSpacerItem;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class TightLabel;

// One Hub search result as a navigation row: the name, a facts line and the preliminary
// verdict, with a chevron. Read as one element; the caller connects `clicked` and asks `repo`.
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

    // Shows another result in place, keeping the row's widgets; texts that stay keep their
    // layouts.
    void rebind(const local::HubSearchResult &result, const local::DeviceFacts &device,
                const std::string &locale);

    // The estimated size against the governor's budget for the installed memory alone, so it
    // reads no live figure; none without a listed size.
    [[nodiscard]] static std::optional<SizeCheck> sizeCheck(const local::HubSearchResult &result,
                                                            const local::DeviceFacts &device);
    // Author, size, bits and downloads, " · "-joined.
    [[nodiscard]] static QString facts(const local::HubSearchResult &result,
                                       const std::string &locale);
    // The count in the locale's short compact form ("12K").
    [[nodiscard]] static QString compactCount(std::int64_t count, const std::string &locale);
    [[nodiscard]] static Content content(const local::HubSearchResult &result,
                                         const local::DeviceFacts &device,
                                         const std::string &locale);

    [[nodiscard]] const Content &shown() const noexcept { return m_content; }
    [[nodiscard]] const QString &repo() const noexcept { return m_repo; }
    [[nodiscard]] TightLabel *verdictLabel() const noexcept { return m_verdict; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void present(const QString &repo);

    Content m_content;
    QString m_repo;
    design::ZorvaText *m_name;
    design::ZorvaText *m_facts;
    TightLabel *m_verdict;
    // Owned by the row's layout.
    QSpacerItem *m_chevron = nullptr;
};

} // namespace zorva::ui
