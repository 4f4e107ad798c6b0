// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TIFFDOCUMENTWRITER_P_H
#define VELORSCAN_TIFFDOCUMENTWRITER_P_H

#include <VelorScan/abstractdocumentwriter.h>

#include <QString>

typedef struct tiff TIFF;

namespace VelorScan {

/// LZW-compressed TIFF, one directory per page. Rows are converted in bands of about 16 MiB, so a
/// large page never needs a converted copy of itself.
class TiffDocumentWriter : public AbstractDocumentWriter
{
public:
    TiffDocumentWriter();
    ~TiffDocumentWriter() override;

    bool supportsMultiplePages() const override;
    /// The file must be open for reading and writing: libtiff reads back earlier pages to link them.
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;

    /// Rows per band for a page of width x height whose converted rows take bytesPerPixel bytes per
    /// pixel (1 for the 1-bit and 8-bit rows): at least 1 row, about 16 MiB per band.
    static int bandHeight(int width, int height, int bytesPerPixel);

private:
    TIFF* openHandle(QFileDevice* file);
    bool writePage(TIFF* handle, const QImage& image);
    void failWithLibtiffMessage();

    TIFF* tiffHandle = nullptr;
    QString libtiffMessage;
};

} // namespace VelorScan

#endif
