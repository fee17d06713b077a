#pragma once

#include "ZorvaUI/Models/Support/BackedCapability.hpp"

#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class ModelsBrowser;
class ModelsChip;

// The filters of the Models tab's on-device catalogue: capability chips, the fits and
// favourites switches, the status and download-source choices. It holds no state: every control
// writes the tab's browser at once, and follows it. Clear resets the filters; Done closes.
class ModelFilterSheet final : public QWidget {
    Q_OBJECT

public:
    ModelFilterSheet(ModelsBrowser &browser, std::vector<BackedCapability> capabilities,
                     QWidget *parent = nullptr);

    // Names the maker's weight mirror in the source caption; absent, "the maker's mirror".
    [[nodiscard]] static QString sourceCaption(const QString &mirrorHost);

    // The host named by the source caption (the source note's setting).
    void setMirrorHost(const QString &host);

    [[nodiscard]] QAbstractButton *clearButton() const { return m_clear; }
    [[nodiscard]] QAbstractButton *doneButton() const { return m_done; }

private:
    void sync();

    ModelsBrowser &m_browser;
    std::vector<BackedCapability> m_capabilities;
    std::vector<ModelsChip *> m_chips;
    QCheckBox *m_fits = nullptr;
    QCheckBox *m_favorites = nullptr;
    QButtonGroup *m_status = nullptr;
    QButtonGroup *m_source = nullptr;
    design::ZorvaText *m_caption = nullptr;
    QAbstractButton *m_clear;
    QAbstractButton *m_done;
};

} // namespace zorva::ui
