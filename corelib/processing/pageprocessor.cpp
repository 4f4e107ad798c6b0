// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/pageprocessor.h>

#include "processing/postprocessworker_p.h"

#include <mutex>
#include <utility>

namespace VelorScan {

// Gathers the pages a PostProcessWorker reports and hands them over as one list. The constructor
// connects the worker's signal directly, so pages are appended on the worker's own threads, under
// resultsMutex, without an event loop. finish() joins those threads first and then takes the list.
class PageProcessorPrivate
{
public:
    explicit PageProcessorPrivate(const PostProcessData& data)
        : worker(data)
    { }

    PostProcessWorker worker;
    // Filled by the worker's threads, one report at a time, in the order pages were added.
    std::mutex resultsMutex;
    QVector<ProcessedPage> results;
};

PageProcessor::PageProcessor(const PostProcessData& data)
    : d(std::make_unique<PageProcessorPrivate>(data))
{
    QObject::connect(
        &d->worker, &PostProcessWorker::pageProcessed, &d->worker,
        [this](const ProcessedPage& page) {
            std::lock_guard<std::mutex> lock(d->resultsMutex);
            d->results.append(page);
        },
        Qt::DirectConnection);
}

PageProcessor::~PageProcessor() = default;

bool PageProcessor::checkReady(QString* errorText) const { return d->worker.checkReady(errorText); }

void PageProcessor::addPage(const QImage& image, int uid) { d->worker.enqueue(image, uid); }

QVector<ProcessedPage> PageProcessor::finish()
{
    // Comes before the lock: the last pages still need resultsMutex to be appended, so waiting for
    // the threads while holding it would deadlock.
    d->worker.finishQueue();
    std::lock_guard<std::mutex> lock(d->resultsMutex);
    // Leaves an empty list behind, so a second call does not return the same pages again.
    return std::exchange(d->results, {});
}

} // namespace VelorScan
