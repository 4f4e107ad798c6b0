// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's one JSON string writer, used by every command that prints JSON.
#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class TestCliJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");
        // The two the commands once wrote differently: null is null, empty is "".
        QTest::newRow("null") << QString() << "null";
        QTest::newRow("empty") << QStringLiteral("") << "\"\"";
        QTest::newRow("quote and backslash") << "a\"b\\c" << "\"a\\\"b\\\\c\"";
        QTest::newRow("control characters") << "tab\there\nnew" << "\"tab\\there\\nnew\"";
        QTest::newRow("non-ASCII") << QStringLiteral("épson:ü") << QStringLiteral("\"épson:ü\"");
    }

    void jsonString()
    {
        QFETCH(QString, text);
        QFETCH(QString, json);
        const QString written = ::jsonString(text);
        QCOMPARE(written, json);
        // What a JSON reader takes back is the text itself.
        const QJsonDocument parsed = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(written).toUtf8());
        QCOMPARE(parsed.array().at(0).toString(), text);
        QCOMPARE(parsed.array().at(0).isNull(), text.isNull());
    }
};

QTEST_GUILESS_MAIN(TestCliJson)
#include "tst_clijson.moc"
