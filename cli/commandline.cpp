// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandline.h"

#include <limits>

namespace {

bool parseInt(const QString& text, int minimum, int* value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

} // namespace

bool CommandLine::parse(const QStringList& arguments, const QStringList& allowed, QString* error)
{
    static const QStringList settingNames = { QStringLiteral("--source"), QStringLiteral("--resolution"),
        QStringLiteral("--mode"), QStringLiteral("--depth"), QStringLiteral("--area") };
    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (argument == QLatin1String("-d"))
            argument = QStringLiteral("--device");
        else if (argument == QLatin1String("-o"))
            argument = QStringLiteral("--output");
        if (!allowed.contains(argument)) {
            *error = QStringLiteral("unknown argument '%1'").arg(arguments.at(i));
            return false;
        }
        if (argument == QLatin1String("--multipage")) {
            multiPage = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("%1 needs a value").arg(argument);
            return false;
        }
        const QString value = arguments.at(++i);
        if (argument == QLatin1String("--device")) {
            device = value;
        } else if (argument == QLatin1String("--set")) {
            const int eq = value.indexOf(QLatin1Char('='));
            assignments.append(
                { eq < 0 ? value : value.left(eq), eq < 0 ? QString() : value.mid(eq + 1), eq >= 0 });
        } else if (settingNames.contains(argument)) {
            settings.append({ argument.mid(2), value });
        } else if (argument == QLatin1String("--output")) {
            output = value;
        } else if (argument == QLatin1String("--format")) {
            format = value;
        } else if (argument == QLatin1String("--pages")) {
            if (!parseInt(value, 0, &pages)) {
                *error = QStringLiteral("--pages needs a number of 0 or more, not '%1'").arg(value);
                return false;
            }
        } else if (argument == QLatin1String("--first-number")) {
            if (!parseInt(value, std::numeric_limits<int>::min(), &firstNumber)) {
                *error = QStringLiteral("--first-number needs a number, not '%1'").arg(value);
                return false;
            }
        } else if (argument == QLatin1String("--number-step")) {
            if (!parseInt(value, std::numeric_limits<int>::min(), &numberStep)) {
                *error = QStringLiteral("--number-step needs a number, not '%1'").arg(value);
                return false;
            }
            numberStepGiven = true;
        }
    }
    return true;
}
