// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SIMPLED_DJVU_SIMPLEDJVUWRITER_H
#define SIMPLED_DJVU_SIMPLEDJVUWRITER_H

#include <QHash>
#include <QString>

#include <memory>

namespace SIMPLED_DJVU {

class SimpleImage;

/// Writes DjVu files with DjVuLibre's own tools, each looked up on PATH once per writer and run by its
/// absolute path without a shell: cjb2 for a page that is purely black and white (lossless), c44 for
/// every other page, djvm to bundle the pages of a multi-page document. The tools come with Debian's
/// djvulibre-bin. The uncompressed page and the pages of a document wait in a directory of their own
/// (mode 0700) in the work directory, removed when the call or the document ends.
///
/// Each call returns true on success; on failure lastError() and lastErrorText() tell why and nothing
/// is left behind that could pass for a complete file written by this call.
class SimpleDjvuWriter
{
public:
    enum class Error {
        None,
        FileExists, ///< SaveImage to a path that already exists (a file, a directory or a link)
        EncoderMissing, ///< c44, cjb2 or djvm is not installed
        EncoderFailed, ///< a tool failed, crashed, timed out or produced no DjVu data
        WriteFailed, ///< a file or descriptor could not be read or written
        NoDocument, ///< a document call without InitDocWriter
        BadPageFile, ///< AppendDjvuFileToDocument on a file that is not a one-page DjVu file
        OutOfMemory,
    };

    SimpleDjvuWriter();
    ~SimpleDjvuWriter();

    /// Where the temporary directories are made, for instance beside the output; by default the
    /// user's private runtime directory, else the system's temporary directory.
    void setWorkDirectory(const QString& directory);

    /// Starts a multi-page document on the descriptor, which is duplicated, so the caller keeps and
    /// closes its own. The pages are written there by CloseDjvuDocFile(). A document still open is
    /// completed first.
    bool InitDocWriter(int descriptor);

    /// Writes image as a complete one-page DjVu file at the descriptor's current position.
    bool SaveImage(const SimpleImage& image, int descriptor);

    /// Writes image as a complete one-page DjVu file at path. The file is created exclusively: an
    /// existing file or a symbolic link of that name is left alone and the call fails with FileExists.
    bool SaveImage(const SimpleImage& image, const char* path);

    /// Takes a copy of the one-page DjVu file at path as the next page of the document.
    bool AppendDjvuFileToDocument(const char* path);

    /// Writes the document (one page as it is, several bundled by djvm) to its descriptor and ends
    /// it. A document without pages writes nothing. The destructor calls this for an open document.
    bool CloseDjvuDocFile();

    bool isDocumentOpen() const;
    int documentPageCount() const;

    Error lastError() const;
    QString lastErrorText() const;

private:
    SimpleDjvuWriter(const SimpleDjvuWriter&) = delete;
    SimpleDjvuWriter& operator=(const SimpleDjvuWriter&) = delete;

    class Document;
    bool fail(Error error, const QString& text);
    bool encode(const SimpleImage& image, QByteArray* encoded);
    // The tool's absolute path, looked up on first use; empty when it is not installed.
    QString tool(const QString& name);
    QString temporaryTemplate() const;

    std::unique_ptr<Document> document;
    QString workDirectory;
    QHash<QString, QString> tools;
    Error error = Error::None;
    QString errorText;
};

} // namespace SIMPLED_DJVU

#endif
