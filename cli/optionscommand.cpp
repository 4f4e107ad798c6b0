// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "commandline.h"
#include "deviceaccess.h"
#include "settingsaccess.h"

#include <VelorScan/device.h>
#include <VelorScan/deviceoption.h>

#include <QMetaEnum>
#include <QStringList>
#include <QTextStream>

using namespace VelorScan;

namespace {

// A value that the enumeration does not name is printed as its number, so an unexpected type still
// shows up.
QString typeName(int type)
{
    const char* key = QMetaEnum::fromType<DeviceOption::Type>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type);
}

QString unitName(int unit)
{
    // The unit is the index, so the order of the names is fixed: 3 gives mm, and 9, outside the
    // table, gives "9". The empty first name makes printOptions() leave the unit out.
    static const char* const names[] = { "", "px", "bit", "mm", "dpi", "%", "us" };
    return unit >= 0 && unit < int(std::size(names)) ? QString::fromLatin1(names[unit])
                                                     : QString::number(unit);
}

// Values are made distinguishable by their form: "-" for none, brackets for a list, quotes for a
// string, so that an empty string does not look like a missing value.
QString variantText(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("-");
    if (value.userType() == qMetaTypeId<QList<int>>() || value.userType() == qMetaTypeId<QList<double>>()) {
        // Long arrays such as gamma tables are shortened to their first elements.
        constexpr int shown = 8;
        // The split relies on the list's own text form, which must separate its items with the
        // same "; ".
        const QStringList items = value.toString().split(QStringLiteral("; "));
        QString text = QLatin1Char('[') + QStringList(items.mid(0, shown)).join(QStringLiteral("; "));
        // A table of 256 values shows the first 8, then "; ... (256 values)"; one of exactly 8 is
        // shown whole.
        if (items.size() > shown)
            text += QStringLiteral("; ... (%1 values)").arg(items.size());
        return text + QLatin1Char(']');
    }
    if (value.userType() == QMetaType::QString)
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    return value.toString();
}

// No constraint gives "-", a range reads like "0..100 step 5", and a list of allowed values like
// "{75 | 150 | 300}".
QString constraintText(const DeviceOption::Constraint& constraint)
{
    if (constraint.isEmpty())
        return QStringLiteral("-");
    if (constraint.isRange())
        return QStringLiteral("%1..%2 step %3")
            .arg(constraint.min().toString(), constraint.max().toString(), constraint.step().toString());
    QStringList items;
    for (int i = 0; i < constraint.count(); ++i)
        items.append(constraint.at(i).toString());
    return QLatin1Char('{') + items.join(QLatin1String(" | ")) + QLatin1Char('}');
}

// The words are joined with commas, as in "inactive,advanced". An option with none gives an empty
// text, and printOptions() then prints no brackets.
QString flagsText(const DeviceOption* option)
{
    QStringList flags;
    if (!option->isActive())
        flags << QStringLiteral("inactive");
    if (option->isReadOnly())
        flags << QStringLiteral("read-only");
    if (option->isAdvanced())
        flags << QStringLiteral("advanced");
    if (option->hasAutoValueMode())
        flags << QStringLiteral("auto");
    return flags.join(QLatin1Char(','));
}

void printOptions(QTextStream& out, const Device& device)
{
    // Group titles use up a number too, so the number printed is the index that optionAt() takes.
    for (int i = 0; i < device.optionCount(); ++i) {
        const DeviceOption* option = device.optionAt(i);
        // A group is a heading, so it gets no type, constraint or value.
        if (option->type() == DeviceOption::Group) {
            out << "#" << i << " -- " << option->title() << " --\n";
            continue;
        }
        out << "#" << i << "  " << (option->name().isEmpty() ? QStringLiteral("(unnamed)") : option->name())
            << "  \"" << option->title() << "\"  type=" << typeName(option->type());
        const QString unit = unitName(option->unit());
        if (!unit.isEmpty())
            out << "  unit=" << unit;
        out << "  constraint=" << constraintText(option->constraint())
            << "  value=" << variantText(option->value());
        const QString flags = flagsText(option);
        if (!flags.isEmpty())
            out << "  [" << flags << "]";
        out << "\n";
    }
}

} // namespace

int runOptionsCommand(const QStringList& arguments)
{
    // The stream is flushed when it goes out of scope at the return, before main finishes standard
    // output.
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    QString error;
    // A result here means that the command ends at once with that exit code; no result means go
    // on.
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("options"), arguments,
            settingArguments() + QStringList { QStringLiteral("--device"), QStringLiteral("--set") }))
        return *exitCode;
    const QString name = chooseDeviceName(commandLine.device, &error);
    if (name.isEmpty()) {
        err << "velor-scan options: " << error << "\n";
        return 1;
    }
    Device device(name);
    int exitCode = 0;
    // The steps run in order and the first failure skips the rest: open, then assignments, then
    // settings. The options are printed last, so they show the device as those changes left it.
    if (!openDevice(&device, name, &error)) {
        err << "velor-scan options: " << error << "\n";
        exitCode = ExitFailure;
    } else if (!applyAssignments(&device, commandLine, &error)
        || !applySettings(&device, commandLine, &error)) {
        // A value the device does not take is an error of the command line.
        err << "velor-scan options: " << error << "\n";
        exitCode = ExitUsage;
    } else {
        out << "device " << name << ": " << device.optionCount() << " options\n";
        printOptions(out, device);
        printSettings(out, &device);
    }
    // Reached from each branch above, so the device is closed after an error too.
    device.close();
    return exitCode;
}
