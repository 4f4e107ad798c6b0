// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_SETTINGSPANEL_H
#define VELORSCANGUI_SETTINGSPANEL_H

#include <QWidget>

#include <functional>

class QComboBox;
namespace VelorScan {
class ScanSettings;
}

/// The common settings of a scan (source, mode, resolution, depth, area) on a ScanSettings
/// facade; each follows its setting's signal and writes through the facade.
class SettingsPanel : public QWidget
{
    Q_OBJECT

public:
    SettingsPanel(VelorScan::ScanSettings* settings, QWidget* parent = nullptr);

Q_SIGNALS:
    void writeFailed(const QString& message);

private:
    QComboBox* addRow(const QString& label, bool editable, std::function<bool(const QString&)> write);
    void showArea(QComboBox* combo);

    VelorScan::ScanSettings* m_settings;
    class QFormLayout* m_form;
};

#endif
