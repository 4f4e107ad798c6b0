// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/enginemodule_p.h"

#include "runtime/debug_p.h"
#include "runtime/runtimelog_p.h"

#include <KLocalizedString>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <dlfcn.h>

namespace VelorScan {

namespace {

struct LoadedModule
{
    void* handle = nullptr;
    QString error;
};

QString fileOfThisCode()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&engineModuleDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

LoadedModule load(const QString& path)
{
    LoadedModule module;
    if (!QFileInfo(path).isFile()) {
        module.error = i18nc("why an engine is not available", "its module %1 is not installed", path);
        return module;
    }
    // Every symbol is resolved now: a module built for another version of its libraries fails
    // here, with the missing name, not in the middle of a page.
    module.handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle)
        module.error = i18nc("why an engine is not available", "its module %1 cannot be loaded: %2", path,
            QString::fromLocal8Bit(dlerror()));
    return module;
}

} // namespace

QString engineModuleDirectory()
{
    static const QString directory = [] {
        const QString file = fileOfThisCode();
        const QDir dir = QFileInfo(file).absoluteDir();
        // The shared library finds its modules in a folder beside it, installed or in the build
        // tree; a program that links the objects (tests, benchmarks) lies in the build tree's
        // program folder.
        if (QFileInfo(file).fileName().startsWith(QLatin1String("libvelor-scan-core.so")))
            return dir.filePath(QStringLiteral("velor-scan-core"));
        return QDir::cleanPath(dir.filePath(QStringLiteral(VELOR_ENGINES_FROM_BUILD_BINDIR)));
    }();
    return directory;
}

void* engineModuleSymbol(const char* name, const char* symbol, QString* errorText)
{
    static QMutex mutex;
    static QHash<QByteArray, LoadedModule> modules;
    QMutexLocker locker(&mutex);
    auto it = modules.find(name);
    if (it == modules.end()) {
        const QString path
            = QDir(engineModuleDirectory()).filePath(QString::fromUtf8(name) + QStringLiteral(".so"));
        it = modules.insert(name, load(path));
        VELOR_DEBUG(VelorScan::runtimeLog, QStringLiteral("engineModule"))
            << "module " << path << (it->handle ? " loaded" : " not loaded: ") << it->error;
    }
    if (!it->handle) {
        if (errorText)
            *errorText = it->error;
        return nullptr;
    }
    void* entry = dlsym(it->handle, symbol);
    if (!entry && errorText)
        *errorText = i18nc("why an engine is not available", "its module %1 has no entry point %2",
            QString::fromUtf8(name), QString::fromUtf8(symbol));
    return entry;
}

} // namespace VelorScan
