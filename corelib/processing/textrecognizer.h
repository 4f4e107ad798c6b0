// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TEXTRECOGNIZER_H
#define VELORSCAN_TEXTRECOGNIZER_H

#include <VelorScan/pagetext.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

namespace VelorScan {

/// What orientation detection found on a page.
struct PageOrientation
{
    /// Degrees to turn the page clockwise to make it upright: 0, 90, 180 or 270. 0 when the
    /// page had too little text to decide.
    int rotation = 0;
    /// How sure the detector is (about 15 and above is sure); 0 when it could not decide.
    float confidence = 0;
    /// False when the page had too little text to decide; rotation is then 0.
    bool decided = false;
};

class TextRecognizerPrivate;

/**
 * Reads the text of pages with the system's Tesseract engine. The engine for a language list
 * is made once, by the first call that needs it, and reused for every later page; it runs on
 * one thread. An object belongs to one thread at a time and is never used from two at once:
 * make one per thread that recognises pages.
 */
class VELORSCANCORE_EXPORT TextRecognizer
{
public:
    /// A recogniser for languages, a list joined by '+' ("eng", "deu+eng").
    explicit TextRecognizer(const QString& languages = QLatin1String("eng"));
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    /// The languages whose data is installed ("deu", "eng", ...), sorted; the orientation data
    /// ("osd") is not one of them.
    static QStringList installedLanguages();
    /// True when the orientation data is installed, which detectOrientation() needs.
    static bool isOrientationDataInstalled();
    /// Checks a language list against the installed languages without making an engine. False
    /// with a message in errorText naming each missing language and the Debian package that
    /// provides it; also false for an empty or malformed list, and when text recognition is not
    /// available on this system (the library's recognition module or a library it needs is
    /// missing).
    static bool checkLanguages(const QString& languages, QString* errorText);

    /// The language list recognize() reads with.
    QString languages() const;
    /// Makes the engine now (recognize() makes it otherwise). False with errorString() when a
    /// language is missing or the engine cannot start.
    bool prepare();
    /// Why the last prepare(), recognize() or detectOrientation() failed; empty after a success.
    QString errorString() const;

    /**
     * Reads the text of @p page: words with their boxes in the page's pixels, in lines and
     * blocks in reading order. The page's resolution (dots per metre) is given to the engine;
     * 300 dpi is assumed when it has none. An empty result for a page without text, and also
     * on failure (then with errorString()).
     */
    PageText recognize(const QImage& page);

    /**
     * Finds how the text of @p page lies. Needs the orientation data ("osd") and the recognition
     * engine; without them, or on a page with too little text, the result is not decided and
     * errorString() says why in the first case. A null page only checks that both are there.
     */
    PageOrientation detectOrientation(const QImage& page);

    /// The page turned clockwise by rotation (a multiple of 90) without resampling: pixels are
    /// moved, the resolutions of the axes swap with a quarter turn.
    static QImage turned(const QImage& page, int rotation);

private:
    const std::unique_ptr<TextRecognizerPrivate> d;
};

} // namespace VelorScan

#endif
