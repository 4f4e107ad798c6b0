// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/defaultscansettingsdriver_p.h"

#include "runtime/sanefixed_p.h"
#include "settings/scanareapresets_p.h"
#include "settings/scansettings_p.h"

#include <KLocalizedString>

#include <QtMath>

#include <cmath>

namespace VelorScan {

namespace {

// Drives four settings through one standard device option each, and the scan area through the four
// corner options plus, for pixel geometry, the resolution. The constructor looks the options up,
// fills a record per setting, connects to the options' signals and publishes; later signals and
// owner changes refresh and republish the records. A setter checks its record first, then writes
// through setOptionValue(), and on failure refusalReason() and refuse() build the error text. The
// records are thus shared by both directions: refreshes write them, setters read them.
constexpr double millimetresPerInch = 25.4;

// Texts of a raw range word. A fixed-point word counts 1/65536 units, so 98304 becomes "1.5"; an
// integer word is printed as it is.
QString wordText(bool fixed, qint64 word)
{
    if (fixed)
        return QVariant(fixedToDouble(word)).toString();
    return QString::number(word);
}

bool isScalarNumber(const DeviceOption* option)
{
    return option->type() == DeviceOption::Int || option->type() == DeviceOption::Fixed;
}

bool isLengthUnit(int unit) { return unit == DeviceOption::Pixel || unit == DeviceOption::Millimeter; }

bool isFinite(const QRectF& r)
{
    return qIsFinite(r.x()) && qIsFinite(r.y()) && qIsFinite(r.width()) && qIsFinite(r.height());
}

QString noSuchSettingText() { return ki18n("the device has no such setting").toString(); }

QString notEditableText()
{
    return ki18n(
        "it cannot be changed now (its option is inactive, not settable, or taken over by the application)")
        .toString();
}

// At most a few offered values in a text; the rest as an ellipsis.
QString offeredValuesText(const QStringList& values)
{
    // Keeps error texts short: of 15 values, 12 are shown, followed by the ellipsis.
    constexpr int shown = 12;
    QStringList pieces = values.mid(0, shown);
    if (values.size() > shown)
        pieces << QStringLiteral("\u2026");
    return pieces.join(QStringLiteral(", "));
}

} // namespace

// Works out the reason after a write has failed, by testing the value against the type and the
// constraint in turn. Only when neither explains the failure is it put down to the device, with
// the option's own error text if it has one.
QString refusalReason(const DeviceOption* option, const QVariant& value)
{
    const DeviceOption::Constraint& constraint = option->constraint();
    const bool numeric = option->type() == DeviceOption::Int || option->type() == DeviceOption::Fixed;
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    if (numeric && !isNumber)
        return ki18n("it is not a number").toString();
    if (constraint.isRange()) {
        const double min = constraint.min().toDouble();
        const double max = constraint.max().toDouble();
        if (numeric && (number < min || number > max))
            return ki18n("it is outside the range %1 to %2")
                .subs(constraint.min().toString())
                .subs(constraint.max().toString())
                .toString();
    } else if (!constraint.isEmpty()) {
        bool offered = false;
        for (int i = 0; i < constraint.count() && !offered; ++i) {
            const QVariant item = constraint.at(i);
            // Numbers are compared as doubles, so a value given as the text "300" matches an
            // offered 300; other types compare as text.
            offered = numeric ? item.toDouble() == number : item.toString() == value.toString();
        }
        if (!offered)
            return ki18n("it is not one of the offered values (%1)")
                .subs(offeredValuesText(constraintValueTexts(constraint)))
                .toString();
    }
    const QString deviceText = option->errorString();
    if (deviceText.isEmpty())
        return ki18n("the device refused it").toString();
    return ki18n("the device refused it (%1)").subs(deviceText).toString();
}

// An empty constraint and a range whose maximum lies below its minimum both give an empty list.
// Word lists and string lists are copied in the order the constraint holds them.
QStringList constraintValueTexts(const DeviceOption::Constraint& constraint)
{
    QStringList texts;
    if (constraint.isEmpty())
        return texts;
    if (!constraint.isRange()) {
        const int count = constraint.count();
        texts.reserve(count);
        for (int i = 0; i < count; ++i)
            texts.append(constraint.at(i).toString());
        return texts;
    }

    // A range is listed step by step. A fixed-point range without a step would have one entry
    // per 1/65536 unit (millions of texts), so it is listed in whole units instead; a range
    // that is still too long is thinned out and closed with its maximum.
    const auto range = constraint.variant().value<DeviceOptionConstraintRange>();
    // The 64-bit type keeps the span and the loop counter from overflowing when the limits lie
    // near opposite ends of a 32-bit range.
    const qint64 min = range.min;
    const qint64 max = range.max;
    if (max < min)
        return texts;
    qint64 step = range.quant >= 1 ? range.quant : (range.fixed ? saneFixedOne : 1);
    const qint64 span = max - min;
    // True at this point only for a fixed-point range without a step, where whole units replace
    // the 1/65536 grid. From 0 to 2.5 the loop then gives 0, 1 and 2, and the maximum 2.5 is added
    // after it.
    bool thinned = step != qMax<qint64>(range.quant, 1);
    if (span / step + 1 > maxConstraintValueTexts) {
        // Rounds span / 9999 up, so the loop yields at most 10000 entries. For integers 0 to 20000
        // the step becomes 29998 / 9999 = 3, which gives 0, 3 ... 19998, and then 20000 is added.
        step = (span + maxConstraintValueTexts - 2) / (maxConstraintValueTexts - 1);
        thinned = true;
    }
    qint64 last = min;
    for (qint64 v = min; v <= max; v += step) {
        texts.append(wordText(range.fixed, v));
        last = v;
    }
    // The comparison avoids listing the maximum twice when the loop has already landed on it.
    if (thinned && last != max)
        texts.append(wordText(range.fixed, max));
    return texts;
}

// There is no QObject parent because the attachment owns the driver. Each init call publishes its
// first record at once if the needed options exist, so d must already be usable for lookups and
// publications here.
DefaultScanSettingsDriver::DefaultScanSettingsDriver(AbstractScanSettingsDriverPrivate* d)
    : QObject(nullptr)
    , AbstractScanSettingsDriver(d)
{
    initSingleOption(scanSource, Source, &DefaultScanSettingsDriver::updateScanSource);
    initScanArea();
    initSingleOption(scanResolution, Resolution, &DefaultScanSettingsDriver::updateScanResolution);
    initSingleOption(scanMode, Mode, &DefaultScanSettingsDriver::updateScanMode);
    initSingleOption(scanDepth, Depth, &DefaultScanSettingsDriver::updateScanDepth);
}

DefaultScanSettingsDriver::~DefaultScanSettingsDriver() = default;

QString DefaultScanSettingsDriver::name() const { return QStringLiteral("default"); }

// The ownership test comes first because it is false for a null option, which keeps the two calls
// after it from dereferencing null.
bool DefaultScanSettingsDriver::isOptionControllable(const DeviceOption* option) const
{
    return isOptionOwnedByDriver(option) && option->isActive() && option->isSettable();
}

// Binds a record to the option called name. Without that option the record's option list stays
// empty, nothing is connected or published, and setSingleOption() later answers that there is no
// such setting.
template <typename Record>
void DefaultScanSettingsDriver::initSingleOption(
    Record& record, KnownDeviceOptionName name, void (DefaultScanSettingsDriver::*update)())
{
    const DeviceOption* option = optionByName(name);
    if (!option)
        return;
    record.available = true;
    record.options.append(option);
    // A general change refreshes the whole record, while a mere value change below skips
    // rebuilding the list of values, which can hold thousands of texts. The lambda captures record
    // by reference, so record must be a member of this driver, not a local.
    connect(option, &DeviceOption::changed, this, update);
    connect(
        option, &DeviceOption::valueChanged, this, [this, &record] { refreshSingleOption(record, true); });
    (this->*update)();
}

// Copies the option's state into the record and publishes it; the record's type selects the
// publish() overload. With valueOnly, editable and availableValues keep what the last full refresh
// found.
template <typename Record>
void DefaultScanSettingsDriver::refreshSingleOption(Record& record, bool valueOnly)
{
    if (record.options.isEmpty())
        return;
    const DeviceOption* option = record.options.first();
    if (!valueOnly) {
        record.editable = isOptionControllable(option);
        record.availableValues = constraintValueTexts(option->constraint());
    }
    record.value = option->value().toString();
    publish(record);
}

// Returns false so that a setter can set the error and leave in one statement.
bool DefaultScanSettingsDriver::refuse(const QString& setting, const QString& value, const QString& reason)
{
    setErrorString(settingErrorText(setting, value, reason));
    return false;
}

// Checks the record before touching the device, then passes the value on as text. The record is
// not updated here; it follows the option's signals.
template <typename Record>
bool DefaultScanSettingsDriver::setSingleOption(
    const Record& record, const QString& setting, const QString& value)
{
    // Clears the text of an earlier failure, so that it does not linger after a success.
    setErrorString(QString());
    if (!record.available || record.options.isEmpty())
        return refuse(setting, value, noSuchSettingText());
    if (!record.editable)
        return refuse(setting, value, notEditableText());
    const DeviceOption* option = record.options.first();
    if (setOptionValue(option, QVariant(value)))
        return true;
    return refuse(setting, value, refusalReason(option, QVariant(value)));
}

void DefaultScanSettingsDriver::updateScanSource() { refreshSingleOption(scanSource, false); }

void DefaultScanSettingsDriver::updateScanResolution() { refreshSingleOption(scanResolution, false); }

void DefaultScanSettingsDriver::updateScanMode() { refreshSingleOption(scanMode, false); }

void DefaultScanSettingsDriver::updateScanDepth() { refreshSingleOption(scanDepth, false); }

void DefaultScanSettingsDriver::initScanArea()
{
    // This order is relied on elsewhere: updateScanArea() and setScanArea() read the corners by
    // index 0 to 3 and the resolution, if present, at index 4.
    const DeviceOption* corners[4]
        = { optionByName(TlX), optionByName(TlY), optionByName(BrX), optionByName(BrY) };
    const DeviceOption* resolution = optionByName(Resolution);
    for (const DeviceOption* corner : corners) {
        // The area needs all four corners; with one missing, scanAreaOptions stays empty and no
        // area is published.
        if (!corner)
            return;
    }

    scanArea.available = true;
    for (const DeviceOption* corner : corners)
        scanAreaOptions.append(corner);
    if (resolution)
        scanAreaOptions.append(resolution);
    scanArea.options = scanAreaOptions;

    for (const DeviceOption* corner : corners) {
        connect(corner, &DeviceOption::changed, this, [this] { updateScanArea(); });
        connect(corner, &DeviceOption::valueChanged, this, [this] { updateScanArea(); });
    }
    if (resolution) {
        // Passing true lets updateScanArea() ignore the signal unless the corners are measured in
        // pixels.
        connect(resolution, &DeviceOption::changed, this, [this] { updateScanArea(true); });
        connect(resolution, &DeviceOption::valueChanged, this, [this] { updateScanArea(true); });
    }
    updateScanArea();
}

// Rebuilds the area record from the corner options, converts it to millimetres and publishes it.
// It starts from scanAreaOptions rather than the record, because the record is reset on the way.
void DefaultScanSettingsDriver::updateScanArea(bool resolutionChanged)
{
    // setScanArea() calls this method itself once its corner writes are over, so signals arriving
    // in between can be dropped.
    if (scanAreaWriteInProgress)
        return;
    if (scanAreaOptions.size() < 4)
        return;
    const DeviceOption* tlX = scanAreaOptions.at(0);
    const DeviceOption* tlY = scanAreaOptions.at(1);
    const DeviceOption* brX = scanAreaOptions.at(2);
    const DeviceOption* brY = scanAreaOptions.at(3);
    const DeviceOption* resolution = scanAreaOptions.size() > 4 ? scanAreaOptions.at(4) : nullptr;

    // In millimetre geometry the area does not depend on the resolution.
    if (resolutionChanged && tlX->unit() != DeviceOption::Pixel)
        return;

    // Starting from an empty record keeps a failed evaluation from publishing the previous
    // rectangle.
    scanArea = ScanAreaSettingData();

    // Geometry that is not understood is published as unavailable once, not at every signal.
    auto fail = [this] {
        if (scanAreaUnavailablePublished)
            return;
        scanAreaUnavailablePublished = true;
        scanAreaSettingDataChanged(scanArea);
    };

    const int unit = tlX->unit();
    // All corners must be numbers in the same length unit, since their differences become width
    // and height.
    for (const DeviceOption* corner : { tlX, tlY, brX, brY }) {
        if (!isScalarNumber(corner) || !isLengthUnit(corner->unit()) || corner->unit() != unit)
            return fail();
    }

    // Holds the current corners first, then the limits: the minimum of the top-left options and
    // the maximum of the bottom-right ones. One loop can then convert all eight.
    double values[8] = {
        tlX->value().toDouble(),
        tlY->value().toDouble(),
        brX->value().toDouble(),
        brY->value().toDouble(),
        tlX->constraint().min().toDouble(),
        tlY->constraint().min().toDouble(),
        brX->constraint().max().toDouble(),
        brY->constraint().max().toDouble(),
    };
    if (unit == DeviceOption::Pixel) {
        if (!resolution)
            return fail();
        const double dpi = resolution->value().toDouble();
        if (!(dpi > 0))
            return fail();
        // For example, 2550 pixels at 300 dpi become 2550 / 300 * 25.4 = 215.9 mm.
        for (double& v : values)
            v = v / dpi * millimetresPerInch;
    }
    const double x0 = values[0], y0 = values[1], x1 = values[2], y1 = values[3];
    const double minX = values[4], minY = values[5], maxX = values[6], maxY = values[7];
    const double w = x1 - x0;
    const double h = y1 - y0;
    // Written as a negated comparison so that NaN fails too, as well as zero and negative sizes.
    if (!(w > 0) || !(h > 0))
        return fail();

    scanArea.available = true;
    scanArea.editable = isOptionControllable(tlX) && isOptionControllable(tlY) && isOptionControllable(brX)
        && isOptionControllable(brY);
    scanArea.options = scanAreaOptions;
    scanArea.scanArea = QRectF(x0, y0, w, h);
    scanArea.entireScanArea = QRectF(minX, minY, maxX - minX, maxY - minY);
    // Re-arms fail(), so that the next loss of usable geometry is published again.
    scanAreaUnavailablePublished = false;
    scanAreaSettingDataChanged(scanArea);
}

bool DefaultScanSettingsDriver::setScanSource(const QString& value)
{
    return setSingleOption(scanSource, scanSourceSettingName(), value);
}

bool DefaultScanSettingsDriver::setScanResolution(const QString& value)
{
    return setSingleOption(scanResolution, scanResolutionSettingName(), value);
}

bool DefaultScanSettingsDriver::setScanMode(const QString& value)
{
    return setSingleOption(scanMode, scanModeSettingName(), value);
}

bool DefaultScanSettingsDriver::setScanDepth(const QString& value)
{
    return setSingleOption(scanDepth, scanDepthSettingName(), value);
}

// Takes millimetres, checks them against the published record, converts them to the corners' unit
// and writes the four corners one by one. A failure stops the writing, but corners already written
// are not put back; the record published afterwards shows what the options then hold.
bool DefaultScanSettingsDriver::setScanArea(const QRectF& area)
{
    setErrorString(QString());
    const QString setting = scanAreaSettingName();
    const QString text = rectangleText(area);
    if (!scanArea.available || scanArea.options.size() < 4)
        return refuse(setting, text, noSuchSettingText());
    if (!scanArea.editable)
        return refuse(setting, text, notEditableText());
    if (!isFinite(area) || !(area.width() > 0) || !(area.height() > 0))
        return refuse(setting, text, ki18n("the area is empty").toString());

    QRectF r = area;
    const QRectF& entire = scanArea.entireScanArea;
    const auto outside = [&] {
        return refuse(setting, text,
            ki18n("it does not lie within the area the device scans, %1")
                .subs(rectangleText(entire))
                .toString());
    };
    // An entire area without positive width and height offers no limits to check against, so the
    // request goes to the options unclipped.
    if (entire.width() > 0 && entire.height() > 0) {
        const double t = scanAreaTolerance;
        if (!entire.adjusted(-t, -t, t, t).contains(r))
            return outside();
        // Within the allowance, but never beyond the device's limits.
        r = r.intersected(entire);
        // A thin rectangle lying wholly in the tolerance margin passes the first check, but
        // nothing of it is left after clipping.
        if (!(r.width() > 0) || !(r.height() > 0))
            return outside();
    }

    const DeviceOption* corners[4]
        = { scanArea.options.at(0), scanArea.options.at(1), scanArea.options.at(2), scanArea.options.at(3) };
    double factor = 1.0;
    if (corners[0]->unit() == DeviceOption::Pixel) {
        const DeviceOption* resolution = scanArea.options.size() > 4 ? scanArea.options.at(4) : nullptr;
        const double dpi = resolution ? resolution->value().toDouble() : 0.0;
        if (!(dpi > 0))
            return refuse(
                setting, text, ki18n("the device gives no resolution to convert it to pixels").toString());
        // The inverse of the conversion in updateScanArea(). At 300 dpi the factor is about
        // 11.811, so a left edge at 10 mm is written as about 118.11 pixels.
        factor = dpi / millimetresPerInch;
    }
    // Same order as corners; the last two are the right and bottom edges, not width and height. An
    // area at (10, 20) sized 100 x 50 gives 10, 20, 110, 70.
    const double targets[4] = { r.x(), r.y(), r.x() + r.width(), r.y() + r.height() };

    // Intermediate states (a left edge beyond the old right edge) are not evaluated.
    scanAreaWriteInProgress = true;
    int failed = -1;
    for (int i = 0; i < 4 && failed < 0; ++i) {
        if (!setOptionValue(corners[i], QVariant(targets[i] * factor)))
            failed = i;
    }
    scanAreaWriteInProgress = false;
    QString reason;
    // Fetched before updateScanArea() publishes, because code reacting to the announcement could
    // change the option's error text. The error itself is set after it for the same reason.
    if (failed >= 0)
        reason = refusalReason(corners[failed], QVariant(targets[failed] * factor));
    updateScanArea();
    if (failed >= 0)
        return refuse(setting, text, reason);
    return true;
}

// No option is bound to this setting, so every call is refused.
bool DefaultScanSettingsDriver::setColorInversion(bool enabled)
{
    return refuse(colorInversionSettingName(), onOffText(enabled), noSuchSettingText());
}

bool DefaultScanSettingsDriver::setPreviewMode(bool enabled)
{
    return refuse(previewModeSettingName(), onOffText(enabled), noSuchSettingText());
}

// The flag is left unread because each refresh asks isOptionOwnedByDriver() again; the new
// ownership must therefore be in effect before this call. The tests are independent, as one option
// may serve several records.
void DefaultScanSettingsDriver::onOptionOwnerChanged(const DeviceOption* option, bool)
{
    // Refresh at once, so that editable never promises a setter that would be refused.
    if (scanSource.options.contains(option))
        updateScanSource();
    if (scanResolution.options.contains(option))
        updateScanResolution();
    if (scanMode.options.contains(option))
        updateScanMode();
    if (scanDepth.options.contains(option))
        updateScanDepth();
    // Only the corners count here: ownership of the resolution does not affect whether the area is
    // editable.
    if (scanAreaOptions.mid(0, 4).contains(option))
        updateScanArea();
}

} // namespace VelorScan
