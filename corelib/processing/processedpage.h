// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PROCESSEDPAGE_H
#define VELORSCAN_PROCESSEDPAGE_H

#include <VelorScan/pagetext.h>
#include <VelorScan/velorscancore_export.h>

#include <QDebug>
#include <QImage>
#include <QMetaType>
#include <QString>

namespace VelorScan {

/// What post-processing made of a page, carried by ScanProcess::pageProcessed.
enum class PageOutcome : int {
    /// The page was processed (cut out and deskewed when sheet detection is on); save it.
    Processed = 0,
    /// The blank-page test found the page blank; it was not processed and not delivered by
    /// ScanProcess::pageReady.
    Blank = 1,
    /// Sheet detection was on but found no sheet: the page comes uncropped (and inverted when
    /// asked).
    NoDocumentFound = 2,
};

/// One post-processing result of a scan run. Fields may be added at the end.
struct ProcessedPage
{
    /// The page to save (for Blank the page as scanned).
    QImage image;
    /// The page id that ScanProcess::pageReady gave the scanned page.
    int uid = 0;
    /// What post-processing made of the page.
    PageOutcome outcome = PageOutcome::Processed;
    /// Results of the run counted from 1, blank pages included.
    int number = 0;
    /// Pages still waiting for post-processing when this one was done.
    int pending = 0;
    /// Degrees the page was turned clockwise to make its text upright: 0, 90, 180 or 270.
    int rotation = 0;
    /// How sure orientation detection was (about 15 and above is sure); 0 when it did not run or
    /// could not decide.
    float orientationConfidence = 0;
    /// The text read on the page; empty when recognition was off or found none.
    PageText text;
    /// The blank-page test's share of dark pixels, 0..1 (0 when the test is off). The count
    /// stops once a page cannot be blank, so for such a page it is a lower bound above the
    /// test's limit; for a blank page it is exact.
    double darkRatio = 0;
    /// The blank-page test found the page blank and PostProcessData::keepBlankPages kept it:
    /// it is delivered as any page, for the user to review.
    bool suspectedBlank = false;
    /// The page is a separator sheet (PostProcessData::separatorData): it ends a document and
    /// is not saved. A blank separator comes with outcome Blank.
    bool separator = false;
    /// The text of the barcode that made the page a separator; empty for a blank one.
    QString separatorCode;
};

} // namespace VelorScan

/// Writes the enumerator name ("NoDocumentFound"); a value outside the enumeration writes
/// nothing.
VELORSCANCORE_EXPORT QDebug operator<<(QDebug debug, VelorScan::PageOutcome outcome);

Q_DECLARE_METATYPE(VelorScan::PageOutcome)
Q_DECLARE_METATYPE(VelorScan::ProcessedPage)

#endif
