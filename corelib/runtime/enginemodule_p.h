// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ENGINEMODULE_P_H
#define VELORSCAN_ENGINEMODULE_P_H

#include <QString>

namespace VelorScan {

// The engines that pull in large libraries (text recognition, barcode reading) live in modules
// of the library's own, loaded on first use, so that a program pays for them only when it uses
// them. A module is looked up only beside the file the library's code was loaded from (the
// shared library's folder, or the build tree's library folder for a program that links the
// objects), never through the environment or the working directory.

/// The folder the library's modules are loaded from.
QString engineModuleDirectory();

/**
 * The entry point @p symbol of the module @p name (a file name without ".so"), loading the
 * module at its first use. The module stays loaded for the life of the process. A null pointer
 * when it cannot be had, with the reason, for users, in @p errorText. Any thread may call it.
 */
void* engineModuleSymbol(const char* name, const char* symbol, QString* errorText);

} // namespace VelorScan

#endif
