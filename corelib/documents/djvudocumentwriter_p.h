// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DJVUDOCUMENTWRITER_P_H
#define VELORSCAN_DJVUDOCUMENTWRITER_P_H

#include "documents/djvu/simpledjvuwriter.h"
#include <VelorScan/abstractdocumentwriter.h>

#include <QString>

namespace VelorScan {

/// DjVu pages through the SIMPLED_DJVU layer. In document mode each page goes through a temporary
/// file "temprory-file-N.djv" in the document's directory; flush() writes the document.
class DjvuDocumentWriter : public AbstractDocumentWriter
{
public:
    DjvuDocumentWriter();
    ~DjvuDocumentWriter() override;

    bool supportsMultiplePages() const override;
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;
    void flush() override;

    /// The number that names the next temporary page file, shared by all DjVu writers.
    static int temporaryFileCounter();
    static void setTemporaryFileCounter(int value);

private:
    bool appendPage(const SIMPLED_DJVU::SimpleImage& page);

    SIMPLED_DJVU::SimpleDjvuWriter djvuWriter;
    QString documentFileName;
    QString documentDirectory;
    // -1 while no document is bound: 0 is a valid descriptor.
    int documentDescriptor = -1;
};

} // namespace VelorScan

#endif
