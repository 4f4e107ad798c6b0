// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTWRITERBASEDONQIMAGEWRITER_P_H
#define VELORSCAN_DOCUMENTWRITERBASEDONQIMAGEWRITER_P_H

#include <VelorScan/abstractdocumentwriter.h>

#include <QByteArray>

namespace VelorScan {

/// One page per file in any format of QImageWriter; there is no document mode.
class DocumentWriterBasedOnQImageWriter : public AbstractDocumentWriter
{
public:
    explicit DocumentWriterBasedOnQImageWriter(const QByteArray& format);
    ~DocumentWriterBasedOnQImageWriter() override;

    bool supportsMultiplePages() const override;
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;

    QByteArray format() const;

private:
    const QByteArray imageFormat;
};

} // namespace VelorScan

#endif
