// SPDX-License-Identifier: LGPL-2.1-or-later
// Child process of the runtime tests: reports what the library fixed at load time and how
// the list converters behave in the locale the parent chose through LC_ALL.
#include "runtime/debug_p.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <cstdio>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

template <typename T>
QString joinElements(const QList<T>& list)
{
    if (list.isEmpty())
        return QStringLiteral("<empty>");
    QStringList pieces;
    for (const T& value : list)
        pieces.append(QString::number(value, 'g', 17));
    return pieces.join(QLatin1Char('|'));
}

template <>
QString joinElements(const QList<int>& list)
{
    if (list.isEmpty())
        return QStringLiteral("<empty>");
    QStringList pieces;
    for (int value : list)
        pieces.append(QString::number(value));
    return pieces.join(QLatin1Char('|'));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    QString out;

    if (mode == QLatin1String("verbosity")) {
        // The stream of a debug line carries the level; the raw level is what was read.
        const int stream = VelorScan::openDebugLine(QMessageLogger().debug(), QString()).verbosity();
        out = QStringLiteral("raw=%1 stream=%2").arg(VelorScan::debugVerbosity()).arg(stream);
    } else if (mode == QLatin1String("ints-to-text")) {
        QList<int> list;
        for (const QString& arg : args.mid(1))
            list.append(arg.toInt());
        out = QVariant::fromValue(list).toString();
    } else if (mode == QLatin1String("doubles-to-text")) {
        QList<double> list;
        for (const QString& arg : args.mid(1))
            list.append(arg.toDouble());
        out = QVariant::fromValue(list).toString();
    } else if (mode == QLatin1String("text-to-ints")) {
        out = joinElements(QVariant(args.value(1)).value<QList<int>>());
    } else if (mode == QLatin1String("text-to-doubles")) {
        out = joinElements(QVariant(args.value(1)).value<QList<double>>());
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    std::fputs(out.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
