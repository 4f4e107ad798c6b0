// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PDFTEXTLAYER_P_H
#define VELORSCAN_PDFTEXTLAYER_P_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

namespace VelorScan {

struct PageText;

/// The one font of a document's invisible text: a glyphless TrueType font embedded once, whose
/// glyph codes (CIDs) stand for the text's graphemes in the order they first appear. Each code's
/// ToUnicode entry gives the grapheme's characters, so accents, combining marks, ligature letters
/// and characters beyond the Basic Multilingual Plane come out as they went in.
class PdfTextFont
{
public:
    /// Where the font program is read from: the glyphless font of Tesseract's data.
    static QString programPath();
    /// The font program, read once per process; empty with errorText set when it cannot be read.
    static QByteArray program(QString* errorText);

    /// The codes of the graphemes of word as a PDF hex string, adding new graphemes to the font;
    /// glyphs is set to their number.
    QByteArray codes(const QString& word, int* glyphs);
    bool isEmpty() const;

    /// One object of the font: a dictionary, or a stream when data is not null.
    struct Object
    {
        int number;
        QByteArray dictionary; ///< without /Length
        QByteArray data;
    };
    /// The font's objects, written after the last page: the Type0 font fontObject that pages
    /// refer to, and fontObjectCount - 1 more numbered from firstObject on.
    QVector<Object> objects(int fontObject, int firstObject, const QByteArray& fontProgram) const;
    static constexpr int fontObjectCount = 6;

private:
    QHash<QString, int> m_codes;
    QVector<QString> m_graphemes; // by code - 1
};

/// How page pixels map to PDF points.
struct PdfPageGeometry
{
    double widthPoints;
    double heightPoints;
    int widthPixels;
    int heightPixels;
};

/// The content stream operators that lay the words of text invisibly (text render mode 3) over
/// the words of the page image: each line set at its height, each word stretched horizontally
/// (Tz) to span its box. fontName is the page's resource name of the font.
QByteArray textLayerContent(
    const PageText& text, const PdfPageGeometry& page, PdfTextFont& font, const QByteArray& fontName);

/// Flate of data at the default level; empty when zlib fails.
QByteArray deflated(const QByteArray& data);

} // namespace VelorScan

#endif
