// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_STANDARDOUTPUT_H
#define VELORSCAN_CLI_STANDARDOUTPUT_H

#include <QString>

/**
 * Makes a standard output that is closed or whose reader went away fail like any other write:
 * SIGPIPE is ignored (a write then fails with EPIPE), and a closed standard stream gets a
 * descriptor that refuses every write, so that no file the tool opens takes its number.
 * Called first in main().
 */
void prepareStandardStreams();

/// Copies a file to standard output; false with a message when a read or write fails.
bool copyFileToStandardOutput(const QString& fileName, QString* error);

/**
 * Flushes standard output at the end of a command: a write that failed makes a successful
 * command fail (exit 1) with a message on standard error. Returns the exit code to leave with.
 */
int finishStandardOutput(int exitCode);

#endif
