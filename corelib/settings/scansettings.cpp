// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/scansettings.h>

#include "settings/knowndeviceoptionname_p.h"
#include "settings/scanareapresets_p.h"
#include "settings/scansettings_p.h"
#include "settings/scansettingsimpl_p.h"
#include <VelorScan/defaultscansettingsdriverfactory.h>
#include <VelorScan/device.h>

#include "runtime/debug_p.h"
#include "settings/settingslog_p.h"

#include <KLocalizedString>

#include <QtMath>

namespace VelorScan {

// Connects the ScanSettings facade to a ScanSettingsImpl that exists only while an open device is
// attached. setDevice() creates it, relays its signals and announces the new records; getters copy
// those records or return default ones. Setters first pass prepareSet(), which clears old errors
// and makes sure there is a driver, and then hand the value to that driver; area and on/off texts
// are parsed here beforehand. When the device starts closing, the impl is dropped before the
// change is announced. The process-wide driver factory also lives here and is handed out by
// reference so that it can be replaced.
std::unique_ptr<AbstractScanSettingsDriverFactory>& scanSettingsDriverFactory()
{
    // A function-local static is built on the first call, so other static initialisers can use it
    // whatever order they run in.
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
    // A start position at the end of the text skips the loop and gives -1, as for "210x".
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
    // Unknown words count as true, so "2" or a misspelt "flase" switches the setting on.
    return true;
}

// Tries the entire-area text, then an exact preset name, then a size with an optional offset.
// Failure is reported as an all-zero rectangle, which callers recognise with isEmpty(). Names come
// before the geometry, so an x inside a name is not taken for the size separator.
QRectF scanAreaFromText(const QString& text, const QRectF& entireScanArea)
{
    const QRectF invalid(0, 0, 0, 0);
    if (text == entireAreaText())
        return entireScanArea;
    const QHash<QString, QRectF>& presets = scanAreaPresets();
    const auto preset = presets.constFind(text);
    if (preset != presets.constEnd())
        return preset.value();

    // Only a lower-case x separates the numbers; "210X297" is refused.
    const int x = text.indexOf(QLatin1Char('x'));
    if (x < 0)
        return invalid;
    // For "100x50+10-5" the x is at 3 and the signs are at 6 and 9, which gives the pieces "100",
    // "50", "+10" and "-5" and the rectangle at (10, -5) sized 100 x 50. Since the first sign
    // after the x ends the height, a height cannot carry a sign or a signed exponent.
    const int firstSign = nextSign(text, x + 1);
    const int secondSign = firstSign >= 0 ? nextSign(text, firstSign + 1) : -1;
    // An offset needs both parts: "100x50+10" is refused rather than completed with a zero.
    if (firstSign >= 0 && secondSign < 0)
        return invalid;

    // Infinite or NaN sizes are refused here: they would reach the device as garbage words.
    double w = 0, h = 0;
    const int hEnd = firstSign >= 0 ? firstSign : text.size();
    if (!parseNumber(text.left(x), &w) || w < 0)
        return invalid;
    // A missing height, as in "210x", is an empty text and fails to parse. Zero passes here and
    // yields an empty rectangle.
    if (!parseNumber(text.mid(x + 1, hEnd - x - 1), &h) || h < 0)
        return invalid;
    if (firstSign < 0)
        return QRectF(0, 0, w, h);

    double ox = 0, oy = 0;
    if (!parseNumber(text.mid(firstSign, secondSign - firstSign), &ox))
        return invalid;
    // Takes the rest of the text, so anything after the second offset, such as a third signed
    // number, makes the parse fail.
    if (!parseNumber(text.mid(secondSign), &oy))
        return invalid;
    return QRectF(ox, oy, w, h);
}

// Drops the impl together with the driver state it holds. Its signals are disconnected before it
// is destroyed, so nothing it emits on the way out reaches the facade. It may be called when
// nothing is attached.
void ScanSettingsPrivate::detach(ScanSettings* q)
{
    if (impl)
        QObject::disconnect(impl.get(), nullptr, q, nullptr);
    // The device outlives the attachment, so a connection left behind would let an earlier
    // device's closing detach a later one.
    QObject::disconnect(deviceClosing);
    impl.reset();
}

// Gate for every setter. It empties the facade's and the driver's error texts, so that
// errorString() afterwards speaks only of this call. True means that impl and its driver exist,
// which is why setters may dereference the driver right after it; false leaves the reason in
// errorString.
bool ScanSettingsPrivate::prepareSet(const QString& setting, const QString& value)
{
    errorString.clear();
    if (!impl) {
        errorString = settingErrorText(setting, value, ki18n("no open device is attached").toString());
        return false;
    }
    // An attachment has no driver when an empty factory pointer was installed before it was made.
    if (!impl->driver) {
        errorString
            = settingErrorText(setting, value, ki18n("no scan settings driver is installed").toString());
        return false;
    }
    impl->driverPrivate.errorString.clear();
    return true;
}

QString scanSourceSettingName() { return ki18n("scan source").toString(); }
QString scanAreaSettingName() { return ki18n("scan area").toString(); }
QString scanResolutionSettingName() { return ki18n("scan resolution").toString(); }
QString scanModeSettingName() { return ki18n("scan mode").toString(); }
QString scanDepthSettingName() { return ki18n("bit depth").toString(); }
QString colorInversionSettingName() { return ki18n("colour inversion").toString(); }
QString previewModeSettingName() { return ki18n("preview mode").toString(); }

// Writes the form that scanAreaFromText() reads, for use in error messages: an area at (10, -5)
// sized 100 x 50 becomes "100x50+10-5". Negative numbers bring their own minus and others, zero
// included, get a plus. Six significant digits turn 215.89999 back into 215.9.
QString rectangleText(const QRectF& area)
{
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    const auto signedNumber
        = [&](double value) { return (value < 0 ? QString() : QStringLiteral("+")) + number(value); };
    return number(area.width()) + QLatin1Char('x') + number(area.height()) + signedNumber(area.x())
        + signedNumber(area.y());
}

QString onOffText(bool enabled) { return onOffTexts().at(enabled ? 1 : 0); }

QString settingErrorText(const QString& setting, const QString& value, const QString& reason)
{
    return ki18n("Cannot set the %1 to '%2': %3").subs(setting).subs(value).subs(reason).toString();
}

ScanSettings::ScanSettings(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<ScanSettingsPrivate>())
{
    // Keeps the constant from counting as unused; its initialiser is what matters.
    Q_UNUSED(defaultFactoryCreated);
}

ScanSettings::~ScanSettings()
{
    // Nothing is announced while the facade itself goes away.
    d->detach(this);
}

namespace {
// Call this only once the attachment state is final, because directly connected slots may read the
// records at once.
void emitAllSettingsChanged(ScanSettings* settings)
{
    Q_EMIT settings->scanSourceSettingChanged();
    Q_EMIT settings->scanAreaSettingChanged();
    Q_EMIT settings->scanResolutionSettingChanged();
    Q_EMIT settings->scanModeSettingChanged();
    Q_EMIT settings->scanDepthSettingChanged();
    Q_EMIT settings->colorInversionSettingChanged();
    Q_EMIT settings->previewModeSettingChanged();
}
} // namespace

// The old attachment goes first, even when the same device is passed again, so ownership flags and
// driver state always start afresh. An error text from the earlier attachment is cleared too.
void ScanSettings::setDevice(Device* device)
{
    d->detach(this);
    d->errorString.clear();
    if (device && device->isOpen())
        d->impl = std::make_unique<ScanSettingsImpl>(device);
    else if (device)
        VELOR_WARNING(VelorScan::settingsLog) << "ScanSettings::setDevice: the device " << device->name()
                                              << " is not open; the settings stay detached";

    ScanSettingsImpl* current = d->impl.get();
    if (!current)
        return;
    // Signals are relayed signal to signal, so clients connect to the facade once and stay
    // connected while impls come and go.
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
        // Detaching precedes the signals so that slots see default records and not those of the
        // closing device.
        d->detach(this);
        emitAllSettingsChanged(this);
    });

    // Comes last, when impl and its connections are in place, so that a slot reads the new records
    // and also gets changes it causes itself.
    emitAllSettingsChanged(this);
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
    // The cast selects the const overload of optionAt(); constness of the facade does not carry
    // over to the device pointer.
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

// Translates the known name to its text and leaves the lookup and the detached case to the text
// overload.
DeviceOption* ScanSettings::optionByName(KnownDeviceOptionName name)
{
    return optionByName(knownDeviceOptionNameText(name));
}

const DeviceOption* ScanSettings::optionByName(KnownDeviceOptionName name) const
{
    return optionByName(knownDeviceOptionNameText(name));
}

// Changes the owner, then tells the driver, then the facade's listeners. Setting the owner an
// option already has does nothing, so neither is notified twice.
void ScanSettings::setOptionOwner(const DeviceOption* option, bool ownedByDriver)
{
    ScanSettingsImpl* impl = d->impl.get();
    // This check must precede the lookup below, as the index of another device's option would
    // select an unrelated flag.
    if (!impl || !impl->isOwnOption(option))
        return;
    // Binding to a bool reference needs a container with real bool elements; std::vector<bool>
    // would not compile here.
    bool& flag = impl->ownedByDriver[option->index()];
    if (flag == ownedByDriver)
        return;
    // Stored before the driver is called, so that the driver already finds the new owner if it
    // asks.
    flag = ownedByDriver;
    if (impl->driver)
        impl->driver->onOptionOwnerChanged(option, ownedByDriver);
    Q_EMIT optionOwnerChanged(option);
}

bool ScanSettings::isOptionOwnedByDriver(const DeviceOption* option) const
{
    return d->impl && d->impl->isOptionOwnedByDriver(option);
}

// Like the other record getters, this returns a copy: it does not follow later changes, so read it
// again after the matching changed signal.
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

// The short-circuit keeps the driver from being reached when prepareSet() fails; the other setters
// rely on the same order.
bool ScanSettings::setScanSource(const QString& value)
{
    return d->prepareSet(scanSourceSettingName(), value) && d->driver()->setScanSource(value);
}

bool ScanSettings::setScanArea(const QRectF& area)
{
    return d->prepareSet(scanAreaSettingName(), rectangleText(area)) && d->driver()->setScanArea(area);
}

bool ScanSettings::setScanArea(const QString& text)
{
    if (!d->prepareSet(scanAreaSettingName(), text))
        return false;
    const QRectF area = scanAreaFromText(text, d->impl->scanArea.entireScanArea);
    // Text that could not be parsed is still passed on, as the all-zero rectangle, and the driver
    // decides.
    if (d->driver()->setScanArea(area))
        return true;
    // Replaces the driver's reason only when the text itself gave no usable area: "210" gets this
    // hint, while "9999x9999" parses and keeps the driver's reason. The entire-area text is a
    // valid spelling, so it is left out. impl is tested again because the facade may have been
    // detached during the driver call.
    if (area.isEmpty() && d->impl && text != entireAreaText())
        d->errorString = settingErrorText(scanAreaSettingName(), text,
            ki18n("it is neither a preset of the device nor a size such as 210x297 or 100x50+10-5")
                .toString());
    return false;
}

bool ScanSettings::setScanResolution(const QString& value)
{
    return d->prepareSet(scanResolutionSettingName(), value) && d->driver()->setScanResolution(value);
}

// Goes through the decimal text so that both overloads share one path and the same error wording.
bool ScanSettings::setScanResolution(int value) { return setScanResolution(QString::number(value, 10)); }

bool ScanSettings::setScanMode(const QString& value)
{
    return d->prepareSet(scanModeSettingName(), value) && d->driver()->setScanMode(value);
}

bool ScanSettings::setScanDepth(const QString& value)
{
    return d->prepareSet(scanDepthSettingName(), value) && d->driver()->setScanDepth(value);
}

bool ScanSettings::setScanDepth(int value) { return setScanDepth(QString::number(value, 10)); }

bool ScanSettings::setColorInversion(bool enabled)
{
    return d->prepareSet(colorInversionSettingName(), onOffText(enabled))
        && d->driver()->setColorInversion(enabled);
}

bool ScanSettings::setColorInversion(const QString& value) { return setColorInversion(textToBool(value)); }

bool ScanSettings::setPreviewMode(bool enabled)
{
    return d->prepareSet(previewModeSettingName(), onOffText(enabled))
        && d->driver()->setPreviewMode(enabled);
}

bool ScanSettings::setPreviewMode(const QString& value) { return setPreviewMode(textToBool(value)); }

// The facade's own text wins over the driver's, which lets setScanArea() override the driver's
// reason. The driver's text is used only while the facade has none.
QString ScanSettings::errorString() const
{
    if (!d->errorString.isEmpty())
        return d->errorString;
    return d->driver() ? d->driver()->errorString() : QString();
}

QString ScanSettings::scanSettingsDriverName() const { return d->driver() ? d->driver()->name() : QString(); }

// The move assignment destroys the previous factory at once. With an empty pointer, setters on
// later attachments fail in prepareSet().
void ScanSettings::setScanSettingsDriverFactory(std::unique_ptr<AbstractScanSettingsDriverFactory>&& factory)
{
    scanSettingsDriverFactory() = std::move(factory);
}

} // namespace VelorScan
