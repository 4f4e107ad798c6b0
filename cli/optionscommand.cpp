// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device.h"
#include <QTextStream>
int runOptionsCommand(const QStringList&) { return 1; }
