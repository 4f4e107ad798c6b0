// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TEXTENGINE_P_H
#define VELORSCAN_TEXTENGINE_P_H

#include <VelorScan/pagetext.h>

#include <QtGlobal>

namespace VelorScan {

// The boundary between the library and its text recognition module: the module holds the
// engine and everything it links; the library sees only this class. Both sides are built
// together, so the class needs no versioning of its own.

/// A page of 8-bit grey for an engine: rows of bytesPerLine bytes, the page's resolution.
struct GreyPage
{
    const uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    int dpi = 0;
};

/// What an engine is started for.
enum class TextEngineMode {
    Text, ///< Words, lines and blocks of the page.
    Orientation, ///< Only how the text lies.
};

/// One engine, used by one thread at a time.
class TextEngine
{
public:
    virtual ~TextEngine() = default;
    /// The words of the page in blocks and lines (languages is left to the caller); false when
    /// the engine failed on the page.
    virtual bool recognize(const GreyPage& page, PageText* text) = 0;
    /// How far the text of the page is turned clockwise, in degrees, and how sure the engine is;
    /// false when the page has too few letters to tell.
    virtual bool detectOrientation(const GreyPage& page, int* degrees, float* confidence) = 0;
};

/// The module's entry point: an engine for the languages ("deu+eng") with the language data of
/// dataDirectory, or a null pointer when the engine cannot start with them. Its result is
/// deleted by the caller.
using TextEngineFactory
    = TextEngine* (*)(const char* dataDirectory, const char* languages, TextEngineMode mode);

inline constexpr char textEngineModuleName[] = "textengine";
inline constexpr char textEngineFactoryName[] = "velor_scan_make_text_engine";

} // namespace VelorScan

#endif
