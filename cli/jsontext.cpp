// SPDX-License-Identifier: LGPL-2.1-or-later
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>

QString jsonString(const QString& text)
{
    if (text.isNull())
        return QStringLiteral("null");
    // The array's brackets come off: what remains is the text as a JSON string.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
