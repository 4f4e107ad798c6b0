// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_LISTCONVERTERS_P_H
#define VELORSCAN_LISTCONVERTERS_P_H

#include <QList>
#include <QString>

namespace VelorScan {

// Array option values as text: elements in the system locale joined by "; ".
QString intListToString(const QList<int>& list);
QString doubleListToString(const QList<double>& list);
/// The empty list when any piece fails to parse.
QList<int> stringToIntList(const QString& text);
QList<double> stringToDoubleList(const QString& text);

/// Registers the four QVariant converters (once); undone at process exit.
void registerListConverters();

} // namespace VelorScan

#endif
