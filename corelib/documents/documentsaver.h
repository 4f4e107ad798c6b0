// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTSAVER_H
#define VELORSCAN_DOCUMENTSAVER_H

#include <VelorScan/documentsaverbase.h>

namespace VelorScan {

class Document;

/// A saver that writes a whole Document in one run.
class VELORSCANCORE_EXPORT DocumentSaver : public DocumentSaverBase
{
    Q_OBJECT
public:
    /// A saver without a run.
    explicit DocumentSaver(QObject* parent = nullptr);
    ~DocumentSaver() override;

    /// Starts a run (as begin() with numbers from 1 by 1) holding every page the document has
    /// now, and ends it; the outcome is reported by the usual signals. The document may change
    /// or go away afterwards. False, with errorString() set, when the run does not start, also
    /// for a document without pages.
    bool save(const QDir& directory, const QString& fileName, const QString& format, bool multiPage,
        const Document& document);
};

} // namespace VelorScan

#endif
