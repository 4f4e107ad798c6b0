// SPDX-License-Identifier: LGPL-2.1-or-later
#include "textrecognizer.h"

#include "processing/processinglog_p.h"
#include "processing/textengine_p.h"
#include "runtime/debug_p.h"
#include "runtime/enginemodule_p.h"
#include "runtime/quarterturn_p.h"

#include <KLocalizedString>

#include <QDir>
#include <QRegularExpression>

namespace VelorScan {

namespace {

// Reads text and finds its orientation through an engine that the text recognition module
// supplies. Language data is looked up in a folder first, so that a missing language or module is
// reported with a message instead of a bare engine failure. Text and orientation use separate
// engines, each made on first need and kept for later pages. Each page is converted to 8-bit grey,
// and its resolution is passed along with the pixels. Failures leave their reason in errorString,
// which later successful calls clear.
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

// Reads the folder on each call, so data installed while the program runs is seen.
// "deu.traineddata" becomes "deu"; the orientation data is still in this list, and a missing
// folder gives an empty one.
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
    // For example, "chi_sim" becomes "tesseract-ocr-chi-sim".
    return QStringLiteral("tesseract-ocr-") + language.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

using Engine = std::unique_ptr<TextEngine>;

// The module's factory, or null with the reason in errorText.
TextEngineFactory engineFactory(QString* errorText)
{
    QString reason;
    const auto factory = reinterpret_cast<TextEngineFactory>(
        engineModuleSymbol(textEngineModuleName, textEngineFactoryName, &reason));
    if (!factory && errorText)
        *errorText = i18n("Text recognition is not available: %1.", reason);
    return factory;
}

// Here errorText must not be null: it is written without a check when the factory returns no
// engine. The returned pointer owns the engine.
Engine makeEngine(const QString& languages, TextEngineMode mode, QString* errorText)
{
    const TextEngineFactory factory = engineFactory(errorText);
    if (!factory)
        return nullptr;
    const QByteArray dir = QFile::encodeName(dataDirectory());
    Engine engine(factory(dir.constData(), languages.toUtf8().constData(), mode));
    if (!engine)
        *errorText = i18n("The text recognition engine could not start with the languages %1.", languages);
    return engine;
}

// The page as 8-bit grey for the engine; its own binarisation works best on grey.
QImage engineImage(const QImage& page) { return page.convertToFormat(QImage::Format_Grayscale8); }

// Points into the pixels of grey without copying them, so grey must outlive the result. The
// resolution comes from page, horizontal axis only: 11811 dots per metre times 0.0254 rounds to
// 300 dpi, while anything below 50, including an unset 0, becomes assumedDpi.
GreyPage greyPage(const QImage& grey, const QImage& page)
{
    const int dpi = qRound(page.dotsPerMeterX() * 0.0254);
    return GreyPage { grey.constBits(), grey.width(), grey.height(), int(grey.bytesPerLine()),
        dpi >= 50 ? dpi : assumedDpi };
}

} // namespace

// Both engines start out null; a failed start leaves them null, so the next call tries again.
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
    // An empty list splits into one empty name and "deu++eng" contains one; the expression below
    // needs at least one character, so both are refused.
    const QStringList wanted = languages.split(QLatin1Char('+'));
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_]+$"));
    const QStringList installed = installedLanguages();
    QStringList missing;
    for (const QString& language : wanted) {
        // A malformed name ends the check at once and its message replaces any gathered so far,
        // whereas missing languages are collected so that one message names them all.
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
    if (!missing.isEmpty()) {
        if (errorText)
            *errorText = missing.join(QLatin1Char(' '));
        return false;
    }
    // The languages are there; the engine that reads them must be too.
    if (!engineFactory(errorText))
        return false;
    // Nothing above clears the text on success, so a message from an earlier call would otherwise
    // remain.
    if (errorText)
        errorText->clear();
    return true;
}

QString TextRecognizer::languages() const { return d->languages; }

QString TextRecognizer::errorString() const { return d->errorString; }

bool TextRecognizer::prepare()
{
    // The engine is kept even after it failed on a page, so that page's message has to be cleared
    // here.
    if (d->engine) {
        d->errorString.clear();
        return true;
    }
    // Runs again on each call until an engine exists, so a language installed after a failure is
    // picked up by the next attempt.
    if (!checkLanguages(d->languages, &d->errorString))
        return false;
    d->engine = makeEngine(d->languages, TextEngineMode::Text, &d->errorString);
    if (d->engine)
        d->errorString.clear();
    return bool(d->engine);
}

PageText TextRecognizer::recognize(const QImage& page)
{
    if (!prepare())
        return PageText();
    // Not a failure: prepare() has already cleared the error, and the empty result still names the
    // languages.
    if (page.isNull())
        return PageText { {}, d->languages };
    // Kept in a variable because the engine reads its pixels through a bare pointer during the
    // call.
    const QImage grey = engineImage(page);
    PageText text;
    // Whatever the engine had filled in before failing is dropped, so a failed page gives an empty
    // text and a message.
    if (!d->engine->recognize(greyPage(grey, page), &text)) {
        d->errorString = i18n("The text recognition engine failed on a page.");
        return PageText();
    }
    text.languages = d->languages;
    return text;
}

// The module and the data are checked only until the orientation engine exists. Each early return
// hands back the default result: rotation 0 and not decided.
PageOrientation TextRecognizer::detectOrientation(const QImage& page)
{
    PageOrientation result;
    if (!d->orientationEngine) {
        // Without the engine the data would not help: that is said first.
        if (!engineFactory(&d->errorString))
            return result;
        if (!isOrientationDataInstalled()) {
            d->errorString = i18n("The text orientation data is not installed (Debian package %1).",
                packageOf(orientationLanguage));
            return result;
        }
        d->errorString.clear();
        // With a null page both checks have passed by now, so an empty errorString means
        // orientation can be detected; no engine is started for it.
        if (page.isNull())
            return result;
        d->orientationEngine = makeEngine(orientationLanguage, TextEngineMode::Orientation, &d->errorString);
        if (!d->orientationEngine)
            return result;
    }
    d->errorString.clear();
    if (page.isNull())
        return result;
    const QImage grey = engineImage(page);
    int degrees = 0;
    float confidence = 0;
    // False when the page has too few letters to tell.
    if (!d->orientationEngine->detectOrientation(greyPage(grey, page), &degrees, &confidence))
        return result;
    // Set before the threshold test, so an undecided page still reports it: a confidence of 1.4
    // comes back with rotation 0 and decided false.
    result.confidence = confidence;
    if (confidence < orientationConfidenceNeeded)
        return result;
    // The engine names how far the text is turned clockwise; turning back undoes it.
    result.rotation = (360 - degrees) % 360;
    // Text turned by 90 degrees has given a rotation of 270, and upright text 360 % 360 = 0. Only
    // this flag tells upright text from a page that could not be decided.
    result.decided = true;
    VELOR_DEBUG(VelorScan::processingLog, QStringLiteral("TextRecognizer"))
        << "text turned by " << degrees << " degrees, confidence " << confidence;
    return result;
}

QImage TextRecognizer::turned(const QImage& page, int rotation)
{
    // Integer division turns degrees into quarter turns: 270 gives 3. A rotation that is no
    // multiple of 90 loses its remainder, so 100 counts as one quarter.
    return turnedByQuarters(page, rotation / 90);
}

} // namespace VelorScan
