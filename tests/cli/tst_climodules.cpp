// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan with the library's engine modules missing or broken: text recognition and barcode
// reading are refused with a message that says why, the rest of the tool goes on working.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

QString buildDir() { return QString::fromLocal8Bit(qgetenv("VELOR_TEST_BINARY_DIR")); }

const QString textModule = QStringLiteral("textengine.so");
const QString barcodeModule = QStringLiteral("barcodereader.so");

enum class ModuleState { Present, Missing, NotAModule, WrongModule };

/// A copy of the built library in folder/lib, with its modules beside it as state says for the
/// module named tested; the other module is copied as built.
bool copyLibrary(const QString& folder, const QString& tested, ModuleState state)
{
    const QDir built(buildDir() + QStringLiteral("/lib"));
    QDir lib(folder);
    if (!lib.mkpath(QStringLiteral("lib/velor-scan-core")) || !lib.cd(QStringLiteral("lib")))
        return false;
    if (!QFile::copy(built.filePath(QStringLiteral("libvelor-scan-core.so.0")),
            lib.filePath(QStringLiteral("libvelor-scan-core.so.0"))))
        return false;
    const QString builtModules = built.filePath(QStringLiteral("velor-scan-core/"));
    const QString modules = lib.filePath(QStringLiteral("velor-scan-core/"));
    const QString other = tested == textModule ? barcodeModule : textModule;
    if (!QFile::copy(builtModules + other, modules + other))
        return false;
    switch (state) {
    case ModuleState::Present:
        return QFile::copy(builtModules + tested, modules + tested);
    case ModuleState::Missing:
        return true;
    case ModuleState::NotAModule: {
        QFile file(modules + tested);
        return file.open(QIODevice::WriteOnly) && file.write("not a shared object\n") > 0;
    }
    case ModuleState::WrongModule:
        // A sound shared object, but without the entry point this name promises.
        return QFile::copy(builtModules + other, modules + tested);
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(ModuleState)

class TestCliModules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void engineModules_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("module");
        QTest::addColumn<ModuleState>("state");
        // Empty when the run succeeds.
        QTest::addColumn<QStringList>("messages");

        struct Feature
        {
            const char* name;
            QStringList options;
            QString module;
            QString refusal;
        };
        const QList<Feature> features = {
            { "ocr", { "--ocr", "eng" }, textModule, "--ocr: Text recognition is not available: its module" },
            { "rotate auto", { "--rotate", "auto" }, textModule,
                "--rotate auto: Text recognition is not available: its module" },
            { "split on barcode", { "--split-on", "barcode" }, barcodeModule,
                "--split-on: Barcodes cannot be read: its module" },
        };
        for (const Feature& feature : features) {
            const QString name = QString::fromLatin1(feature.name);
            QTest::newRow(qPrintable(name + ", module present"))
                << feature.options << feature.module << ModuleState::Present << QStringList();
            QTest::newRow(qPrintable(name + ", module missing"))
                << feature.options << feature.module << ModuleState::Missing
                << QStringList { feature.refusal, feature.module + " is not installed" };
            QTest::newRow(qPrintable(name + ", module not a shared object"))
                << feature.options << feature.module << ModuleState::NotAModule
                << QStringList { feature.refusal, feature.module + " cannot be loaded: " };
            QTest::newRow(qPrintable(name + ", module without its entry point"))
                << feature.options << feature.module << ModuleState::WrongModule
                << QStringList { feature.refusal, "has no entry point velor_scan_" };
        }
        // The modules are independent: one missing leaves the other feature working.
        QTest::newRow("ocr, barcode module missing")
            << QStringList { "--ocr", "eng" } << barcodeModule << ModuleState::Missing << QStringList();
        QTest::newRow("split on barcode, text module missing")
            << QStringList { "--split-on", "barcode" } << textModule << ModuleState::Missing << QStringList();
    }

    // The tool runs with a copy of the library whose modules are as the row says: a feature
    // whose module cannot be had is refused before any page is read, never a crash or a
    // document without the feature.
    void engineModules()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, module);
        QFETCH(ModuleState, state);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(copyLibrary(dir.path(), module, state));
        QImage page(200, 200, QImage::Format_Grayscale8);
        page.fill(Qt::white);
        QVERIFY(page.save(dir.filePath("in.png")));
        const QString output = dir.filePath("out.pdf");

        QStringList environment = toolEnvironment();
        environment << QStringLiteral("LD_LIBRARY_PATH=%1:%2")
                           .arg(dir.filePath("lib"), QString::fromLocal8Bit(qgetenv("LD_LIBRARY_PATH")));
        const auto result = run(toolProgram(),
            QStringList { "process" } + options << QStringList { "-o", output, dir.filePath("in.png") },
            120000, environment);
        const QString report
            = QStringLiteral("exit %1: %2").arg(result.exitCode).arg(QString::fromUtf8(result.standardError));
        QVERIFY2(!result.crashed && !result.timedOut, qPrintable(report));
        // A split run numbers its documents after the name given.
        const QStringList documents = QDir(dir.path()).entryList({ QStringLiteral("out*.pdf") }, QDir::Files);
        if (messages.isEmpty()) {
            QVERIFY2(result.exitCode == 0, qPrintable(report));
            QCOMPARE(documents.size(), 1);
            return;
        }
        QCOMPARE(result.exitCode, 2);
        for (const QString& message : qAsConst(messages))
            QVERIFY2(result.standardError.contains(message.toUtf8()), qPrintable(report));
        QCOMPARE(documents, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCliModules)
#include "tst_climodules.moc"
