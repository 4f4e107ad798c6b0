// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingspanel.h"

#include <VelorScan/scansettings.h>

#include <KLocalizedString>

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

using VelorScan::ScanSettings;

namespace {

// Shows a record: its offered values, the current one, enabled when it can be changed.
template <typename Setting>
void showSetting(QComboBox* combo, const Setting& setting)
{
    // Refilling the list would make the combo emit index and text changes as if the setting had
    // moved, so its signals stay blocked until the function returns.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(setting.availableValues());
    const QString value = setting.value();
    int index = combo->findText(value);
    // A current value missing from the offered list is appended so that the combo still shows it:
    // with 75 and 150 offered and 151 set, 151 becomes the third entry and index 2. An unlisted
    // empty value leaves -1, which selects nothing.
    if (index < 0 && !value.isEmpty()) {
        combo->addItem(value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
    combo->setEnabled(setting.available && setting.editable);
}

} // namespace

// Builds the rows, connects each to its setting's signal and then fills them. The settings object
// is only pointed to, not owned, and the row callbacks read it whenever the user picks a value.
SettingsPanel::SettingsPanel(ScanSettings* settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_form(new QFormLayout(this))
{
    m_form->setContentsMargins(0, 0, 0, 0);

    QComboBox* source
        = addRow(i18n("&Source:"), false, [this](const QString& v) { return m_settings->setScanSource(v); });
    QComboBox* mode
        = addRow(i18n("&Mode:"), false, [this](const QString& v) { return m_settings->setScanMode(v); });
    QComboBox* resolution = addRow(i18n("&Resolution (dpi):"), true,
        [this](const QString& v) { return m_settings->setScanResolution(v); });
    QComboBox* depth = addRow(
        i18n("Dep&th (bits):"), false, [this](const QString& v) { return m_settings->setScanDepth(v); });
    QComboBox* area
        = addRow(i18n("&Area (mm):"), true, [this](const QString& v) { return m_settings->setScanArea(v); });
    area->setToolTip(i18n("A preset, or a size in millimetres such as 210x297 or 100x50+10+5"));

    // The combo is the context object, so the connection ends with either side. The record is read
    // anew from the facade each time.
    connect(settings, &ScanSettings::scanSourceSettingChanged, source,
        [this, source] { showSetting(source, m_settings->scanSource()); });
    connect(settings, &ScanSettings::scanModeSettingChanged, mode,
        [this, mode] { showSetting(mode, m_settings->scanMode()); });
    connect(settings, &ScanSettings::scanResolutionSettingChanged, resolution,
        [this, resolution] { showSetting(resolution, m_settings->scanResolution()); });
    connect(settings, &ScanSettings::scanDepthSettingChanged, depth,
        [this, depth] { showSetting(depth, m_settings->scanDepth()); });
    connect(settings, &ScanSettings::scanAreaSettingChanged, area, [this, area] { showArea(area); });

    // The signals report later changes only, so the first state is read here.
    showSetting(source, settings->scanSource());
    showSetting(mode, settings->scanMode());
    showSetting(resolution, settings->scanResolution());
    showSetting(depth, settings->scanDepth());
    showArea(area);
}

// An area that is no preset is shown as the size and offset the facade takes back.
void SettingsPanel::showArea(QComboBox* combo)
{
    const ScanSettings::ScanAreaSetting setting = m_settings->scanArea();
    showSetting(combo, setting);
    // An empty value marks an area without a preset name.
    if (setting.available && setting.value().isEmpty()) {
        const QRectF r = setting.scanArea();
        const auto number = [](double v) {
            return QString::number(v, 'f', 1).remove(QRegularExpression(QStringLiteral("\\.0$")));
        };
        const QSignalBlocker blocker(combo);
        // A negative offset brings its own minus sign, so a plus is added only otherwise: 100 x 50
        // at -2.5, 5 gives "100x50-2.5+5". The combo must be editable for this text to show.
        combo->setEditText(
            QStringLiteral("%1x%2%3%4%5%6")
                .arg(number(r.width()), number(r.height()), r.x() < 0 ? QString() : QStringLiteral("+"),
                    number(r.x()), r.y() < 0 ? QString() : QStringLiteral("+"), number(r.y())));
    }
}

QComboBox* SettingsPanel::addRow(
    const QString& label, bool editable, std::function<bool(const QString&)> write)
{
    auto* combo = new QComboBox(this);
    combo->setEditable(editable);
    // Typed text does not become an entry, so the list keeps to what showSetting() put there.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(10);
    m_form->addRow(label, combo);
    const auto apply = [this, combo, write](const QString& text) {
        if (text.isEmpty() || write(text))
            return;
        Q_EMIT writeFailed(i18n("%1 could not be set: %2", text,
            m_settings->errorString().isEmpty() ? i18n("the scanner refused it") : m_settings->errorString()));
    };
    // activated() comes from the user's choice and not from setCurrentIndex(), so a refill does
    // not write the value back.
    connect(combo, QOverload<int>::of(&QComboBox::activated), this,
        [combo, apply](int) { apply(combo->currentText()); });
    // Typed text that matches no entry activates nothing, so Return needs its own path. A combo
    // that is not editable has no line edit.
    if (editable) {
        connect(combo->lineEdit(), &QLineEdit::returnPressed, this,
            [combo, apply] { apply(combo->currentText()); });
    }
    return combo;
}
