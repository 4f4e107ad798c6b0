// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PAGEPROCESSOR_H
#define VELORSCAN_PAGEPROCESSOR_H

#include <VelorScan/postprocessdata.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QString>
#include <QVector>

#include <memory>

namespace VelorScan {

class PageProcessorPrivate;

/**
 * The post-processing of a scan run for pages that come from elsewhere (image files, say):
 * sheet detection, inversion, orientation and text recognition on the same worker threads as
 * ScanProcess uses, with orientation or recognition as many pages at once as the machine has
 * cores, each thread with its own engines. The blank-page test and separator sheets are left
 * to the caller.
 *
 * Pages are processed while more are added; addPage() waits only when the pages held would
 * pass PostProcessData::queueMemoryLimit. finish() returns every page in the order added.
 * An object is used from one thread.
 */
class VELORSCANCORE_EXPORT PageProcessor
{
public:
    /// The processing @p data asks for, copied; its blank-page and separator fields are unused.
    explicit PageProcessor(const PostProcessData& data);
    /// Stops the threads after the pages in hand; pages not yet processed are dropped.
    ~PageProcessor();
    PageProcessor(const PageProcessor&) = delete;
    PageProcessor& operator=(const PageProcessor&) = delete;

    /// False with a message when the asked text recognition or orientation cannot run (a
    /// language or the orientation data not installed); nothing should be added then.
    bool checkReady(QString* errorText) const;
    /// Adds a page; uid comes back in its ProcessedPage.
    void addPage(const QImage& image, int uid);
    /// Waits until every page added so far is processed and returns them, in the order they
    /// were added (ProcessedPage::number counts from 1 over all calls). Pages added
    /// afterwards are not processed.
    QVector<ProcessedPage> finish();

private:
    const std::unique_ptr<PageProcessorPrivate> d;
};

} // namespace VelorScan

#endif
