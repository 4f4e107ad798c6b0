// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/pdftextlayer_p.h"

#include <VelorScan/pagetext.h>

#include <KLocalizedString>
#include <QFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <zlib.h>

namespace VelorScan {

namespace {

// The glyph's advance in thousandths of the font size, the same for every code.
constexpr int glyphWidth = 500;
// Ascent and descent of the font in thousandths: a line set at size s spans s from its descent
// to its ascent, which is where text extraction puts the word's box.
constexpr int ascent = 800;
constexpr int descent = -200;

QByteArray number(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 2);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? QByteArray("0") : text;
}

QByteArray hex16(uint value) { return QByteArray::number(value, 16).rightJustified(4, '0').toUpper(); }

QByteArray utf16Hex(const QString& text)
{
    QByteArray result;
    for (const QChar c : text)
        result += hex16(c.unicode());
    return result;
}

// The characters of a word, a grapheme (a letter with its combining marks, a surrogate pair) each.
QStringList graphemes(const QString& word)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    int start = 0;
    while (finder.toNextBoundary() > 0) {
        result.append(word.mid(start, finder.position() - start));
        start = finder.position();
    }
    if (start < word.size())
        result.append(word.mid(start));
    return result;
}

QByteArray toUnicodeMap(const QVector<QString>& graphemes)
{
    QByteArray map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // At most 100 entries per section.
    for (int first = 0; first < graphemes.size(); first += 100) {
        const int count = std::min(100, int(graphemes.size()) - first);
        map += QByteArray::number(count) + " beginbfchar\n";
        for (int i = first; i < first + count; ++i)
            map += '<' + hex16(uint(i + 1)) + "> <" + utf16Hex(graphemes[i]) + ">\n";
        map += "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return map;
}

} // namespace

QByteArray deflated(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return {};
    out.resize(int(size));
    return out;
}

QString PdfTextFont::programPath() { return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/pdf.ttf"); }

QByteArray PdfTextFont::program(QString* errorText)
{
    static std::once_flag once;
    static QByteArray bytes;
    static QString error;
    std::call_once(once, [] {
        QFile file(programPath());
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return;
        }
        bytes = file.readAll();
        // A TrueType file starts with version 1.0 and its table count.
        if (bytes.size() < 12 || !bytes.startsWith(QByteArray("\x00\x01\x00\x00", 4))) {
            bytes.clear();
            error = ki18n("not a TrueType font").toString();
        }
    });
    if (bytes.isEmpty() && errorText)
        *errorText = ki18n("Can not read the font of the text layer %1 (package libtesseract5): %2")
                         .subs(programPath())
                         .subs(error)
                         .toString();
    return bytes;
}

bool PdfTextFont::isEmpty() const { return m_graphemes.isEmpty(); }

QByteArray PdfTextFont::codes(const QString& word, int* glyphs)
{
    QByteArray hex = "<";
    int count = 0;
    for (const QString& grapheme : graphemes(word)) {
        int code = m_codes.value(grapheme, 0);
        if (code == 0 && m_graphemes.size() < 0xFFFF) {
            m_graphemes.append(grapheme);
            code = m_graphemes.size();
            m_codes.insert(grapheme, code);
        }
        hex += hex16(uint(code));
        ++count;
    }
    *glyphs = count;
    return hex + '>';
}

QVector<PdfTextFont::Object> PdfTextFont::objects(
    int fontObject, int firstObject, const QByteArray& fontProgram) const
{
    const int cidFont = firstObject;
    const int descriptor = firstObject + 1;
    const int fontFile = firstObject + 2;
    const int toUnicode = firstObject + 3;
    const int cidToGid = firstObject + 4;
    auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    auto num = [](int value) { return QByteArray::number(value); };
    // Every code shows the font's one blank glyph.
    QByteArray glyphMap((m_graphemes.size() + 1) * 2, '\0');
    for (int code = 1; code <= m_graphemes.size(); ++code)
        glyphMap[code * 2 + 1] = 1;
    const QByteArray name = "/GlyphLessFont";
    QVector<Object> result;
    result.append({ fontObject,
        "/Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts ["
            + ref(cidFont) + "] /ToUnicode " + ref(toUnicode),
        {} });
    result.append({ cidFont,
        "/Type /Font /Subtype /CIDFontType2 /BaseFont " + name
            + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
            + ref(descriptor) + " /DW " + num(glyphWidth) + " /CIDToGIDMap " + ref(cidToGid),
        {} });
    result.append({ descriptor,
        "/Type /FontDescriptor /FontName " + name + " /Flags 5 /FontBBox [0 " + num(descent) + ' '
            + num(glyphWidth) + ' ' + num(ascent) + "] /ItalicAngle 0 /Ascent " + num(ascent) + " /Descent "
            + num(descent) + " /CapHeight " + num(ascent) + " /StemV 80 /FontFile2 " + ref(fontFile),
        {} });
    result.append(
        { fontFile, "/Length1 " + num(fontProgram.size()) + " /Filter /FlateDecode", deflated(fontProgram) });
    result.append({ toUnicode, "/Filter /FlateDecode", deflated(toUnicodeMap(m_graphemes)) });
    result.append({ cidToGid, "/Filter /FlateDecode", deflated(glyphMap) });
    return result;
}

namespace {

// Where a word's text starts on its baseline and how far it runs along the text, in points on
// the page (y up).
struct WordPlace
{
    double x;
    double y;
    double length;
};

// The lines' letters turned clockwise by rotation: the text runs from the word's start as
// they read, its baseline inside the line's foot (the side the letters stand on) by the
// font's descent.
WordPlace placeWord(
    const QRect& word, const QRect& line, int rotation, double fontSize, const PdfPageGeometry& page)
{
    const double sx = page.widthPoints / page.widthPixels;
    const double sy = page.heightPoints / page.heightPixels;
    const double inset = -descent / 1000.0 * fontSize;
    const auto fromTop = [&](int row) { return page.heightPoints - row * sy; };
    switch (rotation) {
    case 90:
        return { line.left() * sx + inset, fromTop(word.top()), word.height() * sy };
    case 180:
        return { (word.left() + word.width()) * sx, fromTop(line.top()) - inset, word.width() * sx };
    case 270:
        return { (line.left() + line.width()) * sx - inset, fromTop(word.top() + word.height()),
            word.height() * sy };
    default:
        return { word.left() * sx, fromTop(line.top() + line.height()) + inset, word.width() * sx };
    }
}

// The text matrix's turn for letters turned clockwise by rotation, before its offset.
QByteArray turnOf(int rotation)
{
    switch (rotation) {
    case 90:
        return "0 -1 1 0";
    case 180:
        return "-1 0 0 -1";
    case 270:
        return "0 1 -1 0";
    default:
        return "1 0 0 1";
    }
}

} // namespace

QByteArray textLayerContent(
    const PageText& text, const PdfPageGeometry& page, PdfTextFont& font, const QByteArray& fontName)
{
    QByteArray content = "BT 3 Tr\n";
    // Td moves relative to the previous word's start; positions are kept in hundredths of a
    // point, as written, so that the small steps add up to no drift. A word of a turned line
    // sets the whole text matrix; the next upright word then sets it back.
    qint64 atX = 0, atY = 0;
    bool turned = false;
    QByteArray size;
    for (const TextBlock& block : text.blocks) {
        for (const TextLine& line : block.lines) {
            QRect lineBox = line.box;
            if (lineBox.isEmpty())
                for (const TextWord& word : line.words)
                    lineBox |= word.box;
            if (lineBox.isEmpty())
                continue;
            const int rotation = ((line.rotation % 360) + 360) % 360;
            const bool sideways = rotation == 90 || rotation == 270;
            const double fontSize = sideways ? lineBox.width() * page.widthPoints / page.widthPixels
                                             : lineBox.height() * page.heightPoints / page.heightPixels;
            const QByteArray lineSize = number(fontSize);
            if (lineSize != size) {
                size = lineSize;
                content += fontName + ' ' + size + " Tf\n";
            }
            for (const TextWord& word : line.words) {
                if (word.text.isEmpty() || word.box.width() <= 0 || word.box.height() <= 0)
                    continue;
                int glyphs = 0;
                const QByteArray codes = font.codes(word.text, &glyphs);
                if (glyphs == 0)
                    continue;
                const WordPlace place = placeWord(word.box, lineBox, rotation, fontSize, page);
                const qint64 x = std::llround(place.x * 100);
                const qint64 y = std::llround(place.y * 100);
                const double natural = glyphs * glyphWidth / 1000.0 * fontSize;
                const QByteArray stretch = number(100.0 * place.length / natural) + " Tz " + codes + " Tj\n";
                if (rotation == 0 && !turned) {
                    content += number((x - atX) / 100.0) + ' ' + number((y - atY) / 100.0) + " Td " + stretch;
                } else {
                    content += turnOf(rotation) + ' ' + number(x / 100.0) + ' ' + number(y / 100.0) + " Tm "
                        + stretch;
                    turned = rotation != 0;
                }
                atX = x;
                atY = y;
            }
        }
    }
    return content + "ET\n";
}

} // namespace VelorScan
