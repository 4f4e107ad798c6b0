// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTSAVERBASE_H
#define VELORSCAN_DOCUMENTSAVERBASE_H

#include <VelorScan/velorscancore_export.h>

#include <QDir>
#include <QObject>
#include <QString>

#include <memory>

namespace VelorScan {

class AbstractDocumentWriterFactory;
class DocumentSaverBasePrivate;

/// Writes page images to files in one format on a worker thread of its own.
///
/// A run starts with begin() and ends with exactly one of documentSaved() (every page handed
/// over was written), errorOccurred() (errorString() says why), aborted() (abort()), or the
/// destruction of the saver. Signals are emitted on the saver's thread, which must run an
/// event loop. end(), abort() and the destructor block until the page being written is done.
/// Files written before a failure or an abort stay in place.
class VELORSCANCORE_EXPORT DocumentSaverBase : public QObject
{
    Q_OBJECT
public:
    explicit DocumentSaverBase(QObject* parent = nullptr);
    ~DocumentSaverBase() override;

    /// Starts a run writing to directory. fileName is used unchanged (it may hold a directory
    /// part, an absolute name is kept as it is); format names the writer and is the file
    /// extension, verbatim. With multiPage and a format that holds several pages, all pages go
    /// to "<fileName>.<format>"; otherwise each page goes to "<fileName>_<number>.<format>",
    /// numbered from firstNumber by numberStep, or to "<fileName>.<format>" when numberStep
    /// is 0. Existing files of those names are overwritten. Returns false with errorString()
    /// set when the run cannot start, also when a run is already active (which then goes on).
    bool begin(const QDir& directory, const QString& fileName, const QString& format, bool multiPage,
        int firstNumber, int numberStep);

    /// No more pages will come. The run completes once every page handed over has been
    /// written; a run that never got a page ends with errorOccurred().
    void end();

    /// Ends an active run at once and emits aborted(); a multi-page file keeps the pages
    /// written so far. Does nothing without an active run.
    void abort();

    /// Whether a run was begun and has not ended yet.
    bool isRunning() const;

    QString errorString() const;

    /// Later runs of this saver use factory. A null factory is refused (false), the previous
    /// one stays.
    bool setDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory);

    /// Replaces the process-wide factory that savers constructed from now on copy. A null
    /// factory is refused (false). Meant for start-up, before savers exist.
    static bool setDefaultDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory);

Q_SIGNALS:
    void aborted();
    void errorOccurred();
    /// One page file was written (its path), or one page was added to the multi-page file
    /// (an empty string).
    void pageSaved(const QString& fileName);
    /// The run completed: the path of the multi-page file, or of the last page file.
    void documentSaved(const QString& fileName);

protected:
    Q_DECLARE_PRIVATE(DocumentSaverBase)
    DocumentSaverBase(DocumentSaverBasePrivate& dd, QObject* parent);
    const std::unique_ptr<DocumentSaverBasePrivate> d_ptr;
};

} // namespace VelorScan

#endif
