// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTSAVERBASE_H
#define VELORSCAN_DOCUMENTSAVERBASE_H

#include <VelorScan/abstractdocumentwriter.h>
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
///
/// Every file is written under a hidden temporary name in its directory and takes its final
/// name only once every byte of it is on the disk, replacing a file of that name only then; a
/// file that fails (a full disk, say) is removed and errorOccurred() reports the system's
/// reason. Page files completed before a failure, and on abort() the document with the pages
/// written so far, stay in place. Pages waiting to be written are kept in memory up to a limit
/// and beyond it in a private temporary file, so a long batch does not grow the memory.
class VELORSCANCORE_EXPORT DocumentSaverBase : public QObject
{
    Q_OBJECT
public:
    /// A saver without a run, using the process-wide writer factory.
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

    /// Why begin() failed or the run ended with errorOccurred(): the file and the system's reason.
    QString errorString() const;

    /// How later runs compress page images where the format offers a choice (PDF pages, JPEG
    /// files); see AbstractDocumentWriter. Automatic by default.
    void setImageCompression(AbstractDocumentWriter::ImageCompression compression);
    /// The compression later runs use.
    AbstractDocumentWriter::ImageCompression imageCompression() const;
    /// JPEG quality of later runs, 1 to 100 (values outside are clamped).
    void setJpegQuality(int quality);
    /// The JPEG quality later runs use.
    int jpegQuality() const;

    /// Later runs of this saver use factory. A null factory is refused (false), the previous
    /// one stays.
    bool setDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory);

    /// Replaces the process-wide factory that savers constructed from now on copy. A null
    /// factory is refused (false). Meant for start-up, before savers exist.
    static bool setDefaultDocumentWriterFactory(std::unique_ptr<AbstractDocumentWriterFactory>&& factory);

Q_SIGNALS:
    /// The run was ended by abort().
    void aborted();
    /// The run failed; errorString() says which file and why.
    void errorOccurred();
    /// One page file was written (its path), or one page was added to the multi-page file
    /// (an empty string).
    void pageSaved(const QString& fileName);
    /// The run completed: the path of the multi-page file, or of the last page file.
    void documentSaved(const QString& fileName);

protected:
    /// The run's state; the subclasses feed pages through it and add no state of their own.
    const std::unique_ptr<DocumentSaverBasePrivate> d;
};

} // namespace VelorScan

#endif
