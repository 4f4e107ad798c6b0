// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/listconverters_p.h"

#include <QLocale>
#include <QMetaType>
#include <QStringList>

namespace VelorScan {

namespace {

// Turns lists of int and double into text and back, and registers both directions with Qt's
// meta-type system so that a QVariant can convert between them. The list functions differ only in
// the lambda they hand to joinList or splitList, which share one separator and the system locale.
// Text therefore reads back reliably only under a locale that writes numbers the same way.
const QString& separator()
{
    static const QString text = QStringLiteral("; ");
    return text;
}

template <typename T, typename Format>
QString joinList(const QList<T>& list, Format format)
{
    const QLocale locale = QLocale::system();
    QStringList pieces;
    pieces.reserve(list.size());
    for (const T& value : list)
        pieces.append(format(locale, value));
    return pieces.join(separator());
}

template <typename T, typename Parse>
QList<T> splitList(const QString& text, Parse parse)
{
    // An empty list joins to empty text, so empty text reads back as the empty list without
    // reaching the parser.
    if (text.isEmpty())
        return {};
    const QLocale locale = QLocale::system();
    QList<T> result;
    // Empty pieces are kept so that they fail to parse: "1; ; 3" is rejected instead of being read
    // as { 1, 3 }.
    const QStringList pieces = text.split(separator(), Qt::KeepEmptyParts, Qt::CaseSensitive);
    result.reserve(pieces.size());
    for (const QString& piece : pieces) {
        bool ok = false;
        const T value = parse(locale, piece, &ok);
        if (!ok)
            return {};
        result.append(value);
    }
    return result;
}

} // namespace

QString intListToString(const QList<int>& list)
{
    return joinList(list, [](const QLocale& locale, int value) { return locale.toString(value); });
}

QString doubleListToString(const QList<double>& list)
{
    // Six significant digits are kept, so 0.12345678 becomes 0.123457 where the point is the
    // decimal sign, and such a value does not survive the round trip exactly.
    return joinList(list, [](const QLocale& locale, double value) { return locale.toString(value, 'g', 6); });
}

QList<int> stringToIntList(const QString& text)
{
    return splitList<int>(text, [](const QLocale& l, const QString& s, bool* ok) { return l.toInt(s, ok); });
}

QList<double> stringToDoubleList(const QString& text)
{
    return splitList<double>(
        text, [](const QLocale& l, const QString& s, bool* ok) { return l.toDouble(s, ok); });
}

// Qt holds one converter for each pair of types and refuses a second.
void registerListConverters()
{
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QList<double>>("QList<double>");
    QMetaType::registerConverter<QList<int>, QString>(&intListToString);
    QMetaType::registerConverter<QList<double>, QString>(&doubleListToString);
    QMetaType::registerConverter<QString, QList<int>>(&stringToIntList);
    QMetaType::registerConverter<QString, QList<double>>(&stringToDoubleList);
}

} // namespace VelorScan
