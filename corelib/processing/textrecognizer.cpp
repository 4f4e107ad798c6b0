// SPDX-License-Identifier: LGPL-2.1-or-later
#include "textrecognizer.h"

#include "processing/processinglog_p.h"
#include "runtime/debug_p.h"
#include "runtime/quarterturn_p.h"

#include <KLocalizedString>

#include <QDir>
#include <QRegularExpression>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace VelorScan {

namespace {

const QString orientationLanguage = QStringLiteral("osd");
// Below this the detector's orientation is a guess: the page stays as it is.
const float orientationConfidenceNeeded = 2.0f;
const int assumedDpi = 300;

// The folder of the language data: TESSDATA_PREFIX, as for the engine itself, else the
// folder of the system's language packages.
QString dataDirectory()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral(VELOR_TESSDATA_DIR) : prefix;
}

QStringList installedData()
{
    QStringList names;
    const QStringList files
        = QDir(dataDirectory()).entryList({ QStringLiteral("*.traineddata") }, QDir::Files | QDir::Readable);
    for (const QString& file : files)
        names.append(file.chopped(int(qstrlen(".traineddata"))));
    names.sort();
    return names;
}

// The Debian package of a language's data: its code in lower case, '_' as '-'.
QString packageOf(const QString& language)
{
    return QStringLiteral("tesseract-ocr-") + language.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

// The engine's parallel loops run on the calling thread alone: pages are read in parallel
// instead, one engine per thread.
void keepEngineOnThisThread() { omp_set_max_active_levels(0); }

struct EngineDeleter
{
    void operator()(tesseract::TessBaseAPI* api) const
    {
        api->End();
        delete api;
    }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

Engine makeEngine(const QString& languages, tesseract::PageSegMode mode, QString* errorText)
{
    keepEngineOnThisThread();
    Engine api(new tesseract::TessBaseAPI);
    // The engine writes its notes to stderr unless told otherwise.
    api->SetVariable("debug_file", "/dev/null");
    const QByteArray dir = QFile::encodeName(dataDirectory());
    if (api->Init(dir.constData(), languages.toUtf8().constData(), tesseract::OEM_DEFAULT) != 0) {
        *errorText = i18n("The text recognition engine could not start with the languages %1.", languages);
        return nullptr;
    }
    api->SetPageSegMode(mode);
    return api;
}

// The page as 8-bit grey for the engine; its own binarisation works best on grey.
QImage engineImage(const QImage& page) { return page.convertToFormat(QImage::Format_Grayscale8); }

void setImage(tesseract::TessBaseAPI* api, const QImage& grey, const QImage& page)
{
    api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, grey.bytesPerLine());
    const int dpi = qRound(page.dotsPerMeterX() * 0.0254);
    api->SetSourceResolution(dpi >= 50 ? dpi : assumedDpi);
}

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

PageText collectText(tesseract::ResultIterator* it, const QString& languages)
{
    PageText text;
    text.languages = languages;
    if (!it)
        return text;
    do {
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
        const QString word = QString::fromUtf8(utf8.get()).trimmed();
        if (word.isEmpty())
            continue;
        if (text.blocks.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK))
            text.blocks.append(TextBlock { boxAt(*it, tesseract::RIL_BLOCK), {} });
        QVector<TextLine>& lines = text.blocks.last().lines;
        if (lines.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            lines.append(TextLine { boxAt(*it, tesseract::RIL_TEXTLINE), {}, lineRotation(*it) });
        lines.last().words.append(TextWord { word, boxAt(*it, tesseract::RIL_WORD),
            qBound(0.0f, it->Confidence(tesseract::RIL_WORD), 100.0f) });
    } while (it->Next(tesseract::RIL_WORD));
    return text;
}

} // namespace

class TextRecognizerPrivate
{
public:
    QString languages;
    QString errorString;
    Engine engine;
    Engine orientationEngine;
};

TextRecognizer::TextRecognizer(const QString& languages)
    : d(std::make_unique<TextRecognizerPrivate>())
{
    d->languages = languages;
}

TextRecognizer::~TextRecognizer() = default;

QStringList TextRecognizer::installedLanguages()
{
    QStringList names = installedData();
    names.removeAll(orientationLanguage);
    return names;
}

bool TextRecognizer::isOrientationDataInstalled() { return installedData().contains(orientationLanguage); }

bool TextRecognizer::checkLanguages(const QString& languages, QString* errorText)
{
    const QStringList wanted = languages.split(QLatin1Char('+'));
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_]+$"));
    const QStringList installed = installedLanguages();
    QStringList missing;
    for (const QString& language : wanted) {
        if (!code.match(language).hasMatch()) {
            if (errorText)
                *errorText = i18n("\"%1\" is no list of text recognition languages (such as \"eng\" or "
                                  "\"deu+eng\").",
                    languages);
            return false;
        }
        if (!installed.contains(language))
            missing.append(i18n("The text recognition language %1 is not installed (Debian package %2).",
                language, packageOf(language)));
    }
    if (errorText)
        *errorText = missing.join(QLatin1Char(' '));
    return missing.isEmpty();
}

QString TextRecognizer::languages() const { return d->languages; }

QString TextRecognizer::errorString() const { return d->errorString; }

bool TextRecognizer::prepare()
{
    if (d->engine) {
        d->errorString.clear();
        return true;
    }
    if (!checkLanguages(d->languages, &d->errorString))
        return false;
    d->engine = makeEngine(d->languages, tesseract::PSM_AUTO, &d->errorString);
    if (d->engine)
        d->errorString.clear();
    return bool(d->engine);
}

PageText TextRecognizer::recognize(const QImage& page)
{
    if (!prepare())
        return PageText();
    if (page.isNull())
        return PageText { {}, d->languages };
    keepEngineOnThisThread();
    const QImage grey = engineImage(page);
    setImage(d->engine.get(), grey, page);
    if (d->engine->Recognize(nullptr) != 0) {
        d->errorString = i18n("The text recognition engine failed on a page.");
        d->engine->Clear();
        return PageText();
    }
    const std::unique_ptr<tesseract::ResultIterator> it(d->engine->GetIterator());
    PageText text = collectText(it.get(), d->languages);
    d->engine->Clear();
    return text;
}

PageOrientation TextRecognizer::detectOrientation(const QImage& page)
{
    PageOrientation result;
    if (!d->orientationEngine) {
        if (!isOrientationDataInstalled()) {
            d->errorString = i18n("The text orientation data is not installed (Debian package %1).",
                packageOf(orientationLanguage));
            return result;
        }
        d->orientationEngine = makeEngine(orientationLanguage, tesseract::PSM_OSD_ONLY, &d->errorString);
        if (!d->orientationEngine)
            return result;
    }
    d->errorString.clear();
    if (page.isNull())
        return result;
    keepEngineOnThisThread();
    const QImage grey = engineImage(page);
    setImage(d->orientationEngine.get(), grey, page);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    // False when the page has too few letters to tell.
    const bool found
        = d->orientationEngine->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    d->orientationEngine->Clear();
    if (!found)
        return result;
    result.confidence = confidence;
    if (confidence < orientationConfidenceNeeded)
        return result;
    // The engine names how far the text is turned clockwise; turning back undoes it.
    result.rotation = (360 - degrees) % 360;
    result.decided = true;
    VELOR_DEBUG(VelorScan::processingLog, QStringLiteral("TextRecognizer"))
        << "text turned by " << degrees << " degrees, confidence " << confidence;
    return result;
}

QImage TextRecognizer::turned(const QImage& page, int rotation)
{
    return turnedByQuarters(page, rotation / 90);
}

} // namespace VelorScan
