#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {

class ZorvaText;

// A section heading: the title (read as a heading), a flexible gap of at least 8 points, and an
// optional detail on the trailing side.
class SectionTitle : public QWidget {
    Q_OBJECT

public:
    explicit SectionTitle(const QString &title, std::optional<QString> detail = std::nullopt,
                          QWidget *parent = nullptr);

    [[nodiscard]] ZorvaText *titleText() const { return m_title; }
    [[nodiscard]] ZorvaText *detailText() const { return m_detail; }

private:
    ZorvaText *m_title;
    ZorvaText *m_detail = nullptr;
};

} // namespace zorva::design
