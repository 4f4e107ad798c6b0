// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SEPARATORDATA_H
#define VELORSCAN_SEPARATORDATA_H

#include <QString>

namespace VelorScan {

/// What marks the sheet between two documents of a batch.
enum class SeparatorKind {
    /// No sheet separates documents: the batch is one document.
    None,
    /// A sheet the blank-page test finds blank.
    BlankSheet,
    /// A sheet carrying a barcode (a common 1-D code or QR) whose text matches the pattern.
    Barcode,
};

/// How separator sheets are found. Filled by callers: the field order and types are part of
/// the interface.
struct SeparatorData
{
    /// What a separator sheet is; None finds none.
    SeparatorKind kind = SeparatorKind::None;
    /// For Barcode: a regular expression searched in the text of every barcode on a page (anchor
    /// it with ^ and $ to match the whole text). The default is the patch code of document
    /// management systems.
    QString pattern = QStringLiteral("PATCHT");
};

} // namespace VelorScan

#endif
