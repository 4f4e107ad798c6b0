// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_JSONTEXT_H
#define VELORSCAN_CLI_JSONTEXT_H

#include <QString>

/// A text as a JSON value: a null string is null, any other (the empty one too) a JSON string
/// with quotes, backslashes and control characters escaped.
QString jsonString(const QString& text);

#endif
