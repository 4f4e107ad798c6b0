// SPDX-License-Identifier: LGPL-2.1-or-later
// The text recognition module: Tesseract behind the library's TextEngine.
#include "processing/textengine_p.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace VelorScan {

namespace {

// The engine's parallel loops run on the calling thread alone: pages are read in parallel
// instead, one engine per thread.
void keepEngineOnThisThread() { omp_set_max_active_levels(0); }

QRect boxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom))
        return QRect();
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

// Which way the letters of the iterator's block are turned on the page. The engine reads the
// lines of a page lying on its side as it finds them, top to bottom, as a column of upright
// writing: for its letters that is a quarter turn clockwise more.
int lineRotation(const tesseract::ResultIterator& it)
{
    tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
    tesseract::WritingDirection direction = tesseract::WRITING_DIRECTION_LEFT_TO_RIGHT;
    tesseract::TextlineOrder order = tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
    float deskew = 0;
    it.Orientation(&orientation, &direction, &order, &deskew);
    const int column = direction == tesseract::WRITING_DIRECTION_TOP_TO_BOTTOM ? 90 : 0;
    return (int(orientation) * 90 + column) % 360;
}

void collectText(tesseract::ResultIterator* it, PageText* text)
{
    if (!it)
        return;
    do {
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
        const QString word = QString::fromUtf8(utf8.get()).trimmed();
        if (word.isEmpty())
            continue;
        if (text->blocks.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK))
            text->blocks.append(TextBlock { boxAt(*it, tesseract::RIL_BLOCK), {} });
        QVector<TextLine>& lines = text->blocks.last().lines;
        if (lines.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            lines.append(TextLine { boxAt(*it, tesseract::RIL_TEXTLINE), {}, lineRotation(*it) });
        lines.last().words.append(TextWord { word, boxAt(*it, tesseract::RIL_WORD),
            qBound(0.0f, it->Confidence(tesseract::RIL_WORD), 100.0f) });
    } while (it->Next(tesseract::RIL_WORD));
}

class TesseractEngine : public TextEngine
{
public:
    ~TesseractEngine() override { api.End(); }

    bool start(const char* dataDirectory, const char* languages, TextEngineMode mode)
    {
        keepEngineOnThisThread();
        // The engine writes its notes to stderr unless told otherwise.
        api.SetVariable("debug_file", "/dev/null");
        if (api.Init(dataDirectory, languages, tesseract::OEM_DEFAULT) != 0)
            return false;
        api.SetPageSegMode(
            mode == TextEngineMode::Orientation ? tesseract::PSM_OSD_ONLY : tesseract::PSM_AUTO);
        return true;
    }

    bool recognize(const GreyPage& page, PageText* text) override
    {
        setPage(page);
        const bool done = api.Recognize(nullptr) == 0;
        if (done) {
            const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
            collectText(it.get(), text);
        }
        api.Clear();
        return done;
    }

    bool detectOrientation(const GreyPage& page, int* degrees, float* confidence) override
    {
        setPage(page);
        const char* script = nullptr;
        float scriptConfidence = 0;
        const bool found = api.DetectOrientationScript(degrees, confidence, &script, &scriptConfidence);
        api.Clear();
        return found;
    }

private:
    void setPage(const GreyPage& page)
    {
        keepEngineOnThisThread();
        api.SetImage(page.bits, page.width, page.height, 1, page.bytesPerLine);
        api.SetSourceResolution(page.dpi);
    }

    tesseract::TessBaseAPI api;
};

} // namespace

} // namespace VelorScan

extern "C" __attribute__((visibility("default"))) VelorScan::TextEngine* velor_scan_make_text_engine(
    const char* dataDirectory, const char* languages, VelorScan::TextEngineMode mode)
{
    auto engine = std::make_unique<VelorScan::TesseractEngine>();
    return engine->start(dataDirectory, languages, mode) ? engine.release() : nullptr;
}
