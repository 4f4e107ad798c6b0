// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TIFFDOCUMENTWRITER_P_H
#define VELORSCAN_TIFFDOCUMENTWRITER_P_H

#include <VelorScan/abstractdocumentwriter.h>

#include <QByteArray>
#include <QString>

typedef struct tiff TIFF;

namespace VelorScan {

struct RowLayout;

/// LZW-compressed TIFF (Deflate on request) with the horizontal predictor for 8- and 16-bit samples,
/// 1-bit pages as CCITT Group 4 (white is zero) where that is smaller, one directory per page; 16-bit grey
/// and colour pages keep their 16 bits per sample. The layouts a scan gives go to libtiff a strip at a
/// time straight from the page; other layouts are converted in bands of about 16 MiB, so a large page
/// never needs a converted copy of itself. In document mode the file is completed by flush() or the
/// writer's destruction.
class TiffDocumentWriter : public AbstractDocumentWriter
{
public:
    TiffDocumentWriter();
    ~TiffDocumentWriter() override;

    bool supportsMultiplePages() const override;
    /// The file must be open for reading and writing: libtiff reads back earlier pages to link them.
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;
    void flush() override;

    enum class Compression { Lzw, Deflate };
    void setCompression(Compression compression);
    Compression compression() const;

    /// Rows per band for a page of width x height whose converted rows take bytesPerPixel bytes per
    /// pixel (1 for the 1-bit and 8-bit rows): at least 1 row, about 16 MiB per band.
    static int bandHeight(int width, int height, int bytesPerPixel);

private:
    TIFF* openHandle(QFileDevice* file);
    bool writePage(TIFF* handle, const QImage& image);
    bool writeGroup4Page(TIFF* handle, const QImage& image, const QByteArray& strip);
    bool writeRows(TIFF* handle, const QImage& image, const RowLayout& layout);
    bool writeStrips(TIFF* handle, const QImage& image, const RowLayout& layout);
    bool writeConvertedRows(TIFF* handle, const QImage& image, const RowLayout& layout);
    // Flushes and closes the bound document; false when the flush failed.
    bool closeDocument();
    void failWithLibtiffMessage();

    TIFF* tiffHandle = nullptr;
    QString libtiffMessage;
    Compression m_compression = Compression::Lzw;
    // The strip being written, which libtiff's predictor changes in place.
    QByteArray m_row;
};

} // namespace VelorScan

#endif
