// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTSUPPORT_H
#define VELORSCAN_TESTSUPPORT_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestSupport {

/// This process's environment with @p entries ("NAME=value") added or replaced.
QProcessEnvironment environmentWith(const QStringList& entries);

/// Output of a finished child process.
struct ProcessResult
{
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

/**
 * A bound for a wait that is there only to catch a hang: @p milliseconds in a plain build, three
 * times as long in a sanitizer build, whose every step runs several times slower on a loaded
 * machine (its tests get three times their limit as well).
 */
int hangBound(int milliseconds);

/// Runs a program without a shell and waits for it (killed after hangBound(timeoutMs)). Its
/// standard input gets standardInput, then ends.
ProcessResult run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
    const QStringList& extraEnvironment = {}, const QByteArray& standardInput = QByteArray());

/// Environment entries for running a SANE program that is not ours (scanimage): it gets the
/// deferred-cancel override preloaded, without which SANE's test backend can deadlock it.
QStringList sanePeerEnvironment();

/// The velor-scan program of this build (VELOR_SCAN_BIN).
QString toolProgram();

/**
 * Environment entries for running the tool, with @p preloads (full paths) preloaded. In
 * sanitizer builds the sanitizer's runtime comes first and the SANE backends the tests use stay
 * loaded until the process ends, so that the leak check names their own leaks (which the
 * suppressions then match) and reports the tool's. Whatever the runner itself preloads stays
 * preloaded, after these.
 */
QStringList toolEnvironment(const QStringList& preloads = {});

/**
 * Runs the event loop for @p ms milliseconds, so that a check can show nothing more arrived (no
 * second report, no signal after the last one). Only for that: anything that should arrive is
 * waited for by its signal. Nothing can tell "never" from "later", so a fault that shows only
 * after the pause goes unseen; the pause never makes a sound run fail.
 */
void waitForNothingMore(int ms = 200);

/**
 * Waits until @p condition holds, for up to @p timeoutMs, without turning the event loop: for a
 * check that queued signals have not been delivered meanwhile. False when the time ran out.
 */
bool waitWithoutEvents(const std::function<bool()>& condition, int timeoutMs = 60000);

/// The full path of a program on PATH, or empty; tests skip when a Debian tool is missing.
QString findProgram(const QString& name);

/// The build tree (VELOR_TEST_BINARY_DIR) and the tests' source folder (VELOR_TEST_SOURCE_DIR).
QString binaryDir();
QString sourceDir();

} // namespace TestSupport

#endif
