// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/atomicfile_p.h"

#include "documents/documentwriterutils_p.h"

#include <KLocalizedString>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace VelorScan {

namespace {

// Names taken by a concurrent writer cost one retry each.
constexpr int maximumNameAttempts = 100;

QString systemReason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString temporaryName(const QString& finalName)
{
    const QFileInfo info(finalName);
    const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + suffix
        + QStringLiteral(".part");
}

} // namespace

AtomicFile::AtomicFile() = default;

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(const QString& reason)
{
    m_errorString = ki18n("cannot write file %1: %2").subs(m_finalName).subs(reason).toString();
    discard();
    return false;
}

bool AtomicFile::open(const QString& finalName)
{
    discard();
    m_errorString.clear();
    m_finalName = finalName;
    if (QFileInfo(finalName).isDir()) {
        m_errorString
            = ki18n("cannot open file %1: %2").subs(finalName).subs(systemReason(EISDIR)).toString();
        return false;
    }
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        m_file.setFileName(temporaryName(finalName));
        if (m_file.open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return true;
        if (m_file.exists())
            continue;
        break;
    }
    m_errorString = ki18n("cannot open file %1: %2").subs(finalName).subs(m_file.errorString()).toString();
    m_file.setFileName(QString());
    return false;
}

bool AtomicFile::isOpen() const { return m_file.isOpen(); }

QFile* AtomicFile::file() { return &m_file; }

QString AtomicFile::finalName() const { return m_finalName; }

QString AtomicFile::errorString() const { return m_errorString; }

bool AtomicFile::commit()
{
    if (!m_file.isOpen())
        return fail(systemReason(EBADF));
    // A write that failed earlier leaves its error; a later success does not clear it.
    if (m_file.error() != QFileDevice::NoError || !m_file.flush())
        return fail(writeFailureReason(&m_file));
    // A file that is replaced keeps its permissions, as it would when written over in place.
    const QFileInfo previous(m_finalName);
    if (previous.exists() && !previous.isSymLink())
        m_file.setPermissions(previous.permissions());
    // Space on some file systems is only claimed when the data goes to the disk.
    if (::fsync(m_file.handle()) != 0)
        return fail(systemReason(errno));
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    const QByteArray from = QFile::encodeName(m_file.fileName());
    const QByteArray to = QFile::encodeName(m_finalName);
    if (std::rename(from.constData(), to.constData()) != 0)
        return fail(systemReason(errno));
    m_file.setFileName(QString());
    return true;
}

void AtomicFile::discard()
{
    if (m_file.fileName().isEmpty())
        return;
    if (m_file.isOpen())
        m_file.close();
    m_file.remove();
    m_file.setFileName(QString());
}

} // namespace VelorScan
