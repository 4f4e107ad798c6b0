// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ATOMICFILE_P_H
#define VELORSCAN_ATOMICFILE_P_H

#include <QFile>
#include <QString>

namespace VelorScan {

/// A file that appears under its final name only once it is complete. The bytes go to a hidden
/// temporary file in the same directory, opened for reading and writing; commit() makes sure every
/// byte reached the disk and renames it over the final name, replacing a file of that name only
/// then. A failure, discard() or the destructor removes the temporary file and leaves whatever
/// was under the final name untouched.
class AtomicFile
{
public:
    AtomicFile();
    ~AtomicFile();

    /// Creates the temporary file for finalName; false with errorString() set when it cannot be
    /// made, or when finalName is a directory. A file still open is discarded first.
    bool open(const QString& finalName);
    bool isOpen() const;

    /// The open temporary file the writers write to.
    QFile* file();
    QString finalName() const;

    /// Flushes, syncs and closes the temporary file and renames it to the final name. False with
    /// errorString() set (the system's reason) when any of it fails; the temporary file is gone then.
    bool commit();
    /// Closes and removes the temporary file.
    void discard();

    QString errorString() const;

private:
    Q_DISABLE_COPY(AtomicFile)
    bool fail(const QString& reason);

    QFile m_file;
    QString m_finalName;
    QString m_errorString;
};

} // namespace VelorScan

#endif
