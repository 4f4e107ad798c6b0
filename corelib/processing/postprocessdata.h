// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_POSTPROCESSDATA_H
#define VELORSCAN_POSTPROCESSDATA_H

#include <VelorScan/docdetector.h>
#include <VelorScan/emptypagevalidatordata.h>
#include <VelorScan/separatordata.h>

#include <QString>
#include <QtGlobal>

namespace VelorScan {

/// What ScanProcess does with every good page. Filled by callers (the library only copies it):
/// the field order and types are part of the interface.
struct PostProcessData
{
    /// Invert the colours of every processed page.
    bool invertColors = false;
    /// Test every page for being blank; a blank page is reported with err 1 and not delivered.
    bool checkEmptyPage = false;
    /// Find the sheet on the page, deskew and crop it.
    bool detectDocument = false;
    EmptyPageValidatorData emptyPageData; ///< The levels of the blank-page test.
    DocDetectorData docDetectorData; ///< How the sheet is found and whether it is turned upright.
    /// Read the text of every processed page (after detection, deskew and turning upright); it
    /// comes with the page in ProcessedPage::text.
    bool recognizeText = false;
    /// The languages to read, joined by '+' ("eng", "deu+eng"); see TextRecognizer.
    QString textLanguages = QStringLiteral("eng");
    /// Turn a page whose text lies at 90, 180 or 270 degrees upright, without resampling;
    /// ProcessedPage::rotation says by how much.
    bool correctOrientation = false;
    /// Pages read at once when recognizeText or correctOrientation is set, each by its own
    /// engine on its own thread; 0 or less: as many as the machine has cores.
    int recognitionThreads = 0;
    /// With checkEmptyPage: a page found blank is delivered as any other, marked
    /// ProcessedPage::suspectedBlank with its dark ratio, instead of being dropped (a blank
    /// separator sheet is still a separator).
    bool keepBlankPages = false;
    /// Which sheets separate documents; a blank separator needs checkEmptyPage.
    SeparatorData separatorData;
    /// The bytes of page images the worker holds at most (queued, being processed or waiting
    /// for an earlier page to be reported); a page that would pass the limit makes
    /// PostProcessWorker::enqueue, and so the next scan, wait until earlier pages are reported.
    /// A page is always taken when the worker holds none. 0 or less: 1 GiB.
    qint64 queueMemoryLimit = 0;
};

} // namespace VelorScan

#endif
