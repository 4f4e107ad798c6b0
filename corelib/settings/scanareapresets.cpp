// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/scanareapresets_p.h"

#include <KLocalizedString>

#include <QPageSize>

namespace VelorScan {

namespace {

// Function-local, so that the tables exist whenever the start-up routine runs, also when it
// runs while the library's statics are still being initialised.
QHash<QString, QRectF>& presetTable()
{
    static QHash<QString, QRectF> presets;
    return presets;
}

QStringList& presetNameList()
{
    static QStringList names;
    return names;
}

} // namespace

// Refers to the live table, which is empty until initScanAreaPresets() has run.
const QHash<QString, QRectF>& scanAreaPresets() { return presetTable(); }

// Kept beside the hash because QHash has no defined order: portrait names come first, then the
// landscape ones in the same sequence.
const QStringList& scanAreaPresetNames() { return presetNameList(); }

// The position equals the bool converted to int: "off" at 0, "on" at 1.
const QStringList& onOffTexts()
{
    static const QStringList texts { QStringLiteral("off"), QStringLiteral("on") };
    return texts;
}

QString entireAreaText() { return ki18n("Entire area").toString(); }

// Fills both tables once; a later call finds names and returns. Texts are translated while
// filling, so the names keep the language in effect at that moment.
void initScanAreaPresets()
{
    QStringList& names = presetNameList();
    if (!names.isEmpty())
        return;
    QHash<QString, QRectF>& presets = presetTable();

    static const QPageSize::PageSizeId ids[] = {
        QPageSize::A0,
        QPageSize::A1,
        QPageSize::A2,
        QPageSize::A3,
        QPageSize::A4,
        QPageSize::A5,
        QPageSize::A6,
        QPageSize::A7,
        QPageSize::A8,
        QPageSize::A9,
        QPageSize::A10,
        QPageSize::Letter,
        QPageSize::Legal,
        QPageSize::Tabloid,
        QPageSize::B0,
        QPageSize::B1,
        QPageSize::B2,
        QPageSize::B3,
        QPageSize::B4,
        QPageSize::B5,
        QPageSize::B6,
        QPageSize::B7,
        QPageSize::B8,
        QPageSize::B9,
        QPageSize::B10,
        QPageSize::C5E,
        QPageSize::Comm10E,
        QPageSize::DLE,
        QPageSize::Executive,
        QPageSize::Folio,
        QPageSize::Ledger,
        QPageSize::JisB3,
        QPageSize::JisB4,
        QPageSize::JisB5,
        QPageSize::JisB6,
    };
    const int count = int(sizeof(ids) / sizeof(ids[0]));
    // Each of the 35 sizes is entered twice, portrait and landscape, which makes 70 names.
    names.reserve(2 * count);
    presets.reserve(2 * count);

    // Remembers the first pass by index, so that the second can append the landscape forms after
    // all the portrait ones.
    QVector<QRectF> portrait;
    QStringList portraitNames;
    for (const QPageSize::PageSizeId id : ids) {
        const QPageSize size(id);
        const QString name = size.name();
        const QRectF rect = size.rect(QPageSize::Millimeter);
        names.append(name);
        presets.insert(name, rect);
        portrait.append(rect);
        portraitNames.append(name);
    }
    const QString landscape = ki18n("Landscape").toString();
    for (int i = 0; i < count; ++i) {
        const QString name = portraitNames.at(i) + QLatin1Char(' ') + landscape;
        const QRectF& rect = portrait.at(i);
        names.append(name);
        // Swaps width and height and keeps the origin: A4 with 210 x 297 mm becomes 297 x 210 mm.
        presets.insert(name, QRectF(rect.x(), rect.y(), rect.height(), rect.width()));
    }
}

} // namespace VelorScan
