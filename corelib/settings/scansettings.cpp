// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/scansettings.h>

#include "settings/knowndeviceoptionname_p.h"
#include "settings/scanareapresets_p.h"
#include "settings/scansettings_p.h"
#include "settings/scansettingsimpl_p.h"
#include <VelorScan/defaultscansettingsdriverfactory.h>
#include <VelorScan/device.h>

#include <QtMath>

namespace VelorScan {

std::unique_ptr<AbstractScanSettingsDriverFactory>& scanSettingsDriverFactory()
{
    static std::unique_ptr<AbstractScanSettingsDriverFactory> factory
        = std::make_unique<DefaultScanSettingsDriverFactory>();
    return factory;
}

namespace {

// The factory exists from library load on, not only from the first attachment.
const bool defaultFactoryCreated = (scanSettingsDriverFactory(), true);

bool parseNumber(const QString& text, double* value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && qIsFinite(*value);
}

// The index of the next '+' or '-' from position from on, or -1.
int nextSign(const QString& text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))
            return i;
    }
    return -1;
}

} // namespace

bool textToBool(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.isEmpty())
        return false;
    for (const char* word : { "false", "no", "off", "0", "-" }) {
        if (lower == QLatin1String(word))
            return false;
    }
    return true;
}

QRectF scanAreaFromText(const QString& text, const QRectF& entireScanArea)
{
    const QRectF invalid(0, 0, 0, 0);
    if (text == entireAreaText())
        return entireScanArea;
    const QHash<QString, QRectF>& presets = scanAreaPresets();
    const auto preset = presets.constFind(text);
    if (preset != presets.constEnd())
        return preset.value();

    const int x = text.indexOf(QLatin1Char('x'));
    if (x < 0)
        return invalid;
    const int firstSign = nextSign(text, x + 1);
    const int secondSign = firstSign >= 0 ? nextSign(text, firstSign + 1) : -1;
    if (firstSign >= 0 && secondSign < 0)
        return invalid;

    // Infinite or NaN sizes are refused here: they would reach the device as garbage words.
    double w = 0, h = 0;
    const int hEnd = firstSign >= 0 ? firstSign : text.size();
    if (!parseNumber(text.left(x), &w) || w < 0)
        return invalid;
    if (!parseNumber(text.mid(x + 1, hEnd - x - 1), &h) || h < 0)
        return invalid;
    if (firstSign < 0)
        return QRectF(0, 0, w, h);

    double ox = 0, oy = 0;
    if (!parseNumber(text.mid(firstSign, secondSign - firstSign), &ox))
        return invalid;
    if (!parseNumber(text.mid(secondSign), &oy))
        return invalid;
    return QRectF(ox, oy, w, h);
}

class ScanSettingsPrivate
{
public:
    AbstractScanSettingsDriver* driver() const { return impl ? impl->driver.get() : nullptr; }

    // Lets go of the device without a word to the facade's observers.
    void detach(ScanSettings* q)
    {
        if (impl)
            QObject::disconnect(impl.get(), nullptr, q, nullptr);
        QObject::disconnect(deviceClosing);
        impl.reset();
    }

    std::shared_ptr<ScanSettingsImpl> impl;
    QMetaObject::Connection deviceClosing;
};

ScanSettings::ScanSettings(QObject* parent)
    : QObject(parent)
    , d(new ScanSettingsPrivate)
{
    Q_UNUSED(defaultFactoryCreated);
}

ScanSettings::~ScanSettings()
{
    // Nothing is announced while the facade itself goes away.
    d->detach(this);
}

void ScanSettings::emitAllSettingsChanged()
{
    Q_EMIT scanSourceSettingChanged();
    Q_EMIT scanAreaSettingChanged();
    Q_EMIT scanResolutionSettingChanged();
    Q_EMIT scanModeSettingChanged();
    Q_EMIT scanDepthSettingChanged();
    Q_EMIT colorInversionSettingChanged();
    Q_EMIT previewModeSettingChanged();
}

void ScanSettings::setDevice(Device* device)
{
    d->detach(this);
    if (device && device->isOpen())
        d->impl = std::make_shared<ScanSettingsImpl>(device);

    ScanSettingsImpl* current = d->impl.get();
    if (!current)
        return;
    connect(current, &ScanSettingsImpl::optionOwnerChanged, this, &ScanSettings::optionOwnerChanged);
    connect(
        current, &ScanSettingsImpl::scanSourceSettingChanged, this, &ScanSettings::scanSourceSettingChanged);
    connect(current, &ScanSettingsImpl::scanAreaSettingChanged, this, &ScanSettings::scanAreaSettingChanged);
    connect(current, &ScanSettingsImpl::scanResolutionSettingChanged, this,
        &ScanSettings::scanResolutionSettingChanged);
    connect(current, &ScanSettingsImpl::scanModeSettingChanged, this, &ScanSettings::scanModeSettingChanged);
    connect(
        current, &ScanSettingsImpl::scanDepthSettingChanged, this, &ScanSettings::scanDepthSettingChanged);
    connect(current, &ScanSettingsImpl::colorInversionSettingChanged, this,
        &ScanSettings::colorInversionSettingChanged);
    connect(current, &ScanSettingsImpl::previewModeSettingChanged, this,
        &ScanSettings::previewModeSettingChanged);

    // The driver holds option pointers that die with the device's option table, so the
    // facade lets go while the options are still valid and announces the default records.
    d->deviceClosing = connect(device, &Device::aboutToClose, this, [this] {
        if (!d->impl)
            return;
        d->detach(this);
        emitAllSettingsChanged();
    });

    emitAllSettingsChanged();
}

Device* ScanSettings::device() { return d->impl ? d->impl->device : nullptr; }

const Device* ScanSettings::device() const { return d->impl ? d->impl->device : nullptr; }

int ScanSettings::optionCount() const { return d->impl ? d->impl->device->optionCount() : 0; }

DeviceOption* ScanSettings::optionAt(int index)
{
    return d->impl ? d->impl->device->optionAt(index) : nullptr;
}

const DeviceOption* ScanSettings::optionAt(int index) const
{
    return d->impl ? static_cast<const Device*>(d->impl->device)->optionAt(index) : nullptr;
}

DeviceOption* ScanSettings::optionByName(const QString& name)
{
    return d->impl ? d->impl->optionByName(name) : nullptr;
}

const DeviceOption* ScanSettings::optionByName(const QString& name) const
{
    return d->impl ? d->impl->optionByName(name) : nullptr;
}

DeviceOption* ScanSettings::optionByName(KnownDeviceOptionName name)
{
    return optionByName(knownDeviceOptionNameText(name));
}

const DeviceOption* ScanSettings::optionByName(KnownDeviceOptionName name) const
{
    return optionByName(knownDeviceOptionNameText(name));
}

void ScanSettings::setOptionOwner(const DeviceOption* option, bool ownedByDriver)
{
    ScanSettingsImpl* impl = d->impl.get();
    if (!impl || !impl->isOwnOption(option))
        return;
    bool& flag = impl->ownedByDriver[option->index()];
    if (flag == ownedByDriver)
        return;
    flag = ownedByDriver;
    if (impl->driver)
        impl->driver->onOptionOwnerChanged(option, ownedByDriver);
    Q_EMIT optionOwnerChanged(option);
}

bool ScanSettings::isOptionOwnedByDriver(const DeviceOption* option) const
{
    return d->impl && d->impl->isOptionOwnedByDriver(option);
}

ScanSettings::ScanSourceSetting ScanSettings::scanSource() const
{
    return d->impl ? ScanSourceSetting(d->impl->scanSource) : ScanSourceSetting();
}

ScanSettings::ScanAreaSetting ScanSettings::scanArea() const
{
    return d->impl ? ScanAreaSetting(d->impl->scanArea) : ScanAreaSetting();
}

ScanSettings::ScanSetting<ScanResolutionSettingData> ScanSettings::scanResolution() const
{
    return d->impl ? ScanSetting<ScanResolutionSettingData>(d->impl->scanResolution)
                   : ScanSetting<ScanResolutionSettingData>();
}

ScanSettings::ScanSetting<ScanModeSettingData> ScanSettings::scanMode() const
{
    return d->impl ? ScanSetting<ScanModeSettingData>(d->impl->scanMode) : ScanSetting<ScanModeSettingData>();
}

ScanSettings::ScanSetting<ScanDepthSettingData> ScanSettings::scanDepth() const
{
    return d->impl ? ScanSetting<ScanDepthSettingData>(d->impl->scanDepth)
                   : ScanSetting<ScanDepthSettingData>();
}

ScanSettings::ColorInversionSetting ScanSettings::colorInversion() const
{
    return d->impl ? ColorInversionSetting(d->impl->colorInversion) : ColorInversionSetting();
}

ScanSettings::PreviewModeSetting ScanSettings::previewMode() const
{
    return d->impl ? PreviewModeSetting(d->impl->previewMode) : PreviewModeSetting();
}

bool ScanSettings::setScanSource(const QString& value)
{
    return d->driver() && d->driver()->setScanSource(value);
}

bool ScanSettings::setScanArea(const QRectF& area) { return d->driver() && d->driver()->setScanArea(area); }

bool ScanSettings::setScanArea(const QString& text)
{
    if (!d->driver())
        return false;
    return d->driver()->setScanArea(scanAreaFromText(text, d->impl->scanArea.entireScanArea));
}

bool ScanSettings::setScanResolution(const QString& value)
{
    return d->driver() && d->driver()->setScanResolution(value);
}

bool ScanSettings::setScanResolution(int value) { return setScanResolution(QString::number(value, 10)); }

bool ScanSettings::setScanMode(const QString& value)
{
    return d->driver() && d->driver()->setScanMode(value);
}

bool ScanSettings::setScanDepth(const QString& value)
{
    return d->driver() && d->driver()->setScanDepth(value);
}

bool ScanSettings::setScanDepth(int value) { return setScanDepth(QString::number(value, 10)); }

bool ScanSettings::setColorInversion(bool enabled)
{
    return d->driver() && d->driver()->setColorInversion(enabled);
}

bool ScanSettings::setColorInversion(const QString& value) { return setColorInversion(textToBool(value)); }

bool ScanSettings::setPreviewMode(bool enabled)
{
    return d->driver() && d->driver()->setPreviewMode(enabled);
}

bool ScanSettings::setPreviewMode(const QString& value) { return setPreviewMode(textToBool(value)); }

QString ScanSettings::errorString() const { return d->driver() ? d->driver()->errorString() : QString(); }

QString ScanSettings::scanSettingsDriverName() const { return d->driver() ? d->driver()->name() : QString(); }

void ScanSettings::setScanSettingsDriverFactory(std::unique_ptr<AbstractScanSettingsDriverFactory>&& factory)
{
    scanSettingsDriverFactory() = std::move(factory);
}

} // namespace VelorScan
