// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/devicelist.h>
#include <VelorScan/deviceoption.h>

#include <QEventLoop>
#include <QLocale>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include <cmath>
#include <limits>
#include <optional>

#include <sane/sane.h>

using namespace VelorScan;

// Takes a command from a device name to an open scanner with its options set. chooseDeviceName()
// settles the name, openDevice() opens it, and applyAssignments() then finds each option, converts
// its text, checks the range and sets it. Where a device list is needed, waitForDeviceList() runs
// a local event loop until the enumeration ends or time runs out. A function that fails writes its
// reason through the error pointer, which is used without a null check, and leaves the printing to
// its caller. Notes that do not stop the command go straight to standard error.
bool waitForDeviceList(DeviceList* list, QString* error)
{
    // A list that became ready before the connection below has already sent its signal; without
    // this check the loop would sit out the whole time limit.
    if (list->isReady())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(list, &DeviceList::ready, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(deviceListTimeoutMs);
    loop.exec();
    // Both signals quit the same loop, so the list itself has to tell whether it is ready or the
    // timer ran out.
    if (list->isReady())
        return true;
    *error = QStringLiteral("the scanner enumeration did not finish within %1 s")
                 .arg(deviceListTimeoutMs / 1000);
    return false;
}

// An empty result means failure, with the reason in *error. A name from the argument or the
// environment is returned without looking it up, so those two cases build no list and wait for no
// enumeration.
QString chooseDeviceName(const QString& given, QString* error)
{
    if (!given.isEmpty())
        return given;
    // An unset variable and one set to nothing both give an empty string here and fall through to
    // the list.
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_DEVICE"));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    DeviceList list;
    if (!waitForDeviceList(&list, error))
        return {};
    const QHash<QString, QString> replaced = list.replacedFavorites();
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
        QTextStream(stderr) << "velor-scan: " << favoriteMovedText(it.key(), it.value()) << '\n';
    const QVector<DeviceInfo> devices = list.devices();
    // A favourite that is not detected now, such as one switched off, is passed over in favour of
    // a later one that is.
    for (const DeviceInfo& info : devices) {
        if (list.isFavorites(info.name) && list.isDetected(info.name))
            return info.name;
    }
    // Status 0 with no devices means that the enumeration worked and found nothing; any other
    // status means that the enumeration itself went wrong, and its own text is shown.
    if (devices.isEmpty()) {
        *error = list.status() == 0
            ? QStringLiteral("no scanner found (give one with -d DEVICE or VELOR_SCAN_DEVICE)")
            : QStringLiteral("cannot list scanners: %1").arg(list.statusString());
        return {};
    }
    return devices.first().name;
}

QString favoriteMovedText(const QString& oldName, const QString& newName)
{
    return QStringLiteral("the favourite '%1' was not found; '%2' has its vendor, model and type and is the "
                          "favourite now")
        .arg(oldName, newName);
}

bool openDevice(Device* device, const QString& name, QString* error)
{
    const OpenStatus status = device->open(name);
    if (status == OpenStatus::Ok)
        return true;
    *error = QStringLiteral("cannot open device '%1': %2").arg(name, device->errorString());
    // sane_open refuses a name that no backend knows with SANE_STATUS_INVAL, which the device
    // reports as the last words of its reason. Any other failure keeps its reason.
    const QString invalid = QStringLiteral("'%1'").arg(QString::fromUtf8(sane_strstatus(SANE_STATUS_INVAL)));
    // The case is recognised by the wording of errorString(): it must end with the status text in
    // single quotes. If that wording changes, the hint below is no longer given and the plain
    // reason stays.
    if (status != OpenStatus::Failed || !device->errorString().endsWith(invalid))
        return false;
    // A name the device list does not hold is then most likely mistyped: say which devices
    // exist. A listed one, or a list that cannot be had, keeps SANE's reason.
    DeviceList list;
    // A separate string keeps a time-out of the list from overwriting the reason for the failed
    // opening, which is already in *error.
    QString listError;
    if (!waitForDeviceList(&list, &listError) || list.contains(name))
        return false;
    QStringList names;
    const QVector<DeviceInfo> devices = list.devices();
    for (const DeviceInfo& info : devices)
        names.append(info.name);
    *error = names.isEmpty()
        ? QStringLiteral("no device '%1'; SANE finds no device").arg(name)
        : QStringLiteral("no device '%1'; the devices are: %2").arg(name, names.join(QStringLiteral(", ")));
    return false;
}

// The match is exact, including case, and the first one wins. Null means that no option has this
// name. The search starts at 1 because SANE reserves option 0 for the number of options.
DeviceOption* findOption(Device* device, const QString& name)
{
    for (int i = 1; i < device->optionCount(); ++i) {
        DeviceOption* option = device->optionAt(i);
        if (option && option->name() == name)
            return option;
    }
    return nullptr;
}

QString withoutUnit(const QString& text, int unit)
{
    QStringList names;
    switch (unit) {
    case DeviceOption::Pixel:
        names = QStringList { QStringLiteral("px"), QStringLiteral("pixels"), QStringLiteral("pixel") };
        break;
    case DeviceOption::Bit:
        names = QStringList { QStringLiteral("bits"), QStringLiteral("bit") };
        break;
    case DeviceOption::Millimeter:
        names = QStringList { QStringLiteral("mm") };
        break;
    case DeviceOption::Dpi:
        names = QStringList { QStringLiteral("dpi") };
        break;
    case DeviceOption::Percent:
        names = QStringList { QStringLiteral("%") };
        break;
    case DeviceOption::Microsecond:
        names = QStringList { QStringLiteral("us"), QStringLiteral("µs") };
        break;
    // A unit without a case here leaves the text exactly as typed, with its spaces.
    default:
        return text;
    }
    const QString trimmed = text.trimmed();
    for (const QString& name : qAsConst(names)) {
        // The length test leaves a text that is nothing but the unit, such as "mm", as it is,
        // because no number would remain.
        if (trimmed.size() > name.size() && trimmed.endsWith(name, Qt::CaseInsensitive)) {
            // "10 mm" is cut to "10 " and trimmed to "10", which is a number and is returned.
            // "autodpi" leaves "auto", which is not, so the whole text is returned in the end and
            // the option judges it.
            const QString number = trimmed.left(trimmed.size() - name.size()).trimmed();
            bool isNumber = false;
            number.toDouble(&isNumber);
            if (isNumber)
                return number;
        }
    }
    return text;
}

namespace {

// Booleans accept the words people type; a number may name the option's unit ("300dpi",
// "10 mm"); every other type takes the text as it is and lets the option convert it (lists as
// "1; 2; 3").
bool toOptionValue(const DeviceOption* option, const QString& text, QVariant* value)
{
    if (option->type() == DeviceOption::Int || option->type() == DeviceOption::Fixed) {
        *value = withoutUnit(text, option->unit());
        return true;
    }
    // Only a boolean can be refused here, which is why the caller's message for a false result
    // says "not a boolean".
    if (option->type() != DeviceOption::Bool) {
        *value = text;
        return true;
    }
    const QString word = text.trimmed().toLower();
    static const QStringList yes
        = { QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"), QStringLiteral("on") };
    static const QStringList no
        = { QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("off") };
    if (yes.contains(word))
        *value = true;
    else if (no.contains(word))
        *value = false;
    else
        return false;
    return true;
}

// A number as people type it: in the C locale or the system's.
std::optional<double> parseNumber(const QString& text)
{
    bool ok = false;
    // The C locale goes first so that a point is a decimal point everywhere: "1.500" is 1.5 even
    // on a system whose language groups thousands with points.
    double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale::system().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// SANE's words are 32 bits; a fixed-point number has 16 of them after the point.
constexpr double fixedMinimum = -32768.0;
// The largest 32-bit word divided by 65536, about 32767.99998, which is the limit that the refusal
// below prints.
constexpr double fixedMaximum = 32767.0 + 65535.0 / 65536.0;

// A number of an Int or Fixed option, or of an element of their arrays, that SANE cannot hold
// would wrap around: such a text is refused with the range.
std::optional<QString> numberOutOfRange(const DeviceOption* option, const QString& text)
{
    const int type = option->type();
    const bool integer = type == DeviceOption::Int || type == DeviceOption::IntList;
    if (!integer && type != DeviceOption::Fixed && type != DeviceOption::FixedList)
        return std::nullopt;
    const bool list = type == DeviceOption::IntList || type == DeviceOption::FixedList;
    // A single value becomes a list of one, so the loop serves both kinds; "1; 2; 3" gives three
    // elements, each checked by itself.
    const QStringList elements = list ? text.split(QStringLiteral("; ")) : QStringList { text };
    for (const QString& element : elements) {
        const std::optional<double> number = parseNumber(withoutUnit(element, option->unit()));
        if (!number)
            continue; // not a number: the option says why it refuses it
        const double value = *number;
        // A double holds every 32-bit integer exactly, so the comparison is right at the limits
        // too. 40000 passes for an Int option but is refused for a Fixed one, and 2147483648 is
        // refused for both.
        const bool fits = integer ? value >= double(std::numeric_limits<qint32>::min())
                && value <= double(std::numeric_limits<qint32>::max())
                                  : value >= fixedMinimum && value <= fixedMaximum;
        if (!fits) {
            // The typed element is filled in last, so a percent sign and digit in it are not taken
            // for another placeholder.
            return integer ? QStringLiteral("option '%1' takes whole numbers from %2 to %3, not '%4'")
                                 .arg(option->name())
                                 .arg(std::numeric_limits<qint32>::min())
                                 .arg(std::numeric_limits<qint32>::max())
                                 .arg(element)
                           : QStringLiteral("option '%1' takes numbers from -32768 to 32767.99998, not '%2'")
                                 .arg(option->name(), element);
        }
    }
    return std::nullopt;
}

// The value a device took in place of the one asked for is said, as for --resolution.
void reportChangedValue(const DeviceOption* option, const QString& asked)
{
    if (verbosity() == Verbosity::Quiet)
        return;
    const int type = option->type();
    if (type != DeviceOption::Int && type != DeviceOption::Fixed)
        return;
    const std::optional<double> wanted = parseNumber(withoutUnit(asked, option->unit()));
    if (!wanted)
        return;
    // Read back after setValue(), so this is the number in force. For "310dpi" with 300 read back,
    // the difference of 10 is reported; 0.1 kept as 6554/65536 differs by about 0.000006 and is
    // not.
    const double used = option->value().toDouble();
    // Within the fixed-point step the device took the number asked for.
    if (std::fabs(used - *wanted) <= 1.0 / 65536.0)
        return;
    QTextStream(stderr) << "velor-scan: --set " << option->name() << '=' << asked << ": the device uses "
                        << option->value().toString() << '\n';
}

} // namespace

// Stops at the first assignment that fails; those before it stay applied, as nothing is undone.
bool applyAssignments(Device* device, const CommandLine& commandLine, QString* error)
{
    for (const Assignment& assignment : commandLine.assignments) {
        const QString& name = assignment.name;
        const QString& text = assignment.value;
        // Looked up anew for each assignment, since in SANE setting one option can change which
        // others exist or are active.
        DeviceOption* option = findOption(device, name);
        if (!option) {
            // The names are collected only for the hint in the message; options without a name
            // could not be typed and are left out.
            QStringList names;
            for (int i = 1; i < device->optionCount(); ++i) {
                if (device->optionAt(i) && !device->optionAt(i)->name().isEmpty())
                    names.append(device->optionAt(i)->name());
            }
            const QString nearest = nearestName(name, names);
            *error = nearest.isEmpty()
                ? QStringLiteral("unknown option '%1'").arg(name)
                : QStringLiteral("unknown option '%1' (did you mean '%2'?)").arg(name, nearest);
            return false;
        }
        bool ok = false;
        if (!assignment.hasValue) {
            // A name without a value presses a button, and asks any other option to choose its
            // value automatically.
            ok = option->type() == DeviceOption::Button ? option->pressButton() : option->setAutoValue();
        } else {
            QVariant value;
            if (!toOptionValue(option, text, &value)) {
                *error = QStringLiteral("option '%1' refused value '%2': not a boolean").arg(name, text);
                return false;
            }
            // Has to come before setValue(), because a number too large for SANE's word would wrap
            // to another value instead of being refused.
            if (const auto outOfRange = numberOutOfRange(option, text)) {
                *error = *outOfRange;
                return false;
            }
            ok = option->setValue(value);
        }
        if (!ok) {
            *error
                = QStringLiteral("option '%1' refused value '%2': %3").arg(name, text, option->errorString());
            return false;
        }
        // Done only after a successful set, when the value read back is the device's answer to
        // this text.
        if (assignment.hasValue)
            reportChangedValue(option, text);
    }
    return true;
}
