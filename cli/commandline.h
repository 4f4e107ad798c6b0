// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_COMMANDLINE_H
#define VELORSCAN_CLI_COMMANDLINE_H

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

/// One --set: NAME=VALUE, or NAME alone, which presses a button (or asks for the automatic value).
struct Assignment
{
    QString name;
    QString value;
    bool hasValue = false;
};

/// The arguments shared by the commands, parsed in order.
struct CommandLine
{
    QString device;
    /// In the order given.
    QVector<Assignment> assignments;
    /// High-level settings: name ("source", "resolution", ...) and text, in order.
    QVector<QPair<QString, QString>> settings;
    QString output;
    QString format;
    int pages = 1;
    bool multiPage = false;
    int firstNumber = 1;
    int numberStep = 1;
    bool numberStepGiven = false;

    /// Parses arguments; returns false with a message for an unknown or incomplete argument.
    /// allowed names the long forms; -d and -o stand for --device and --output.
    bool parse(const QStringList& arguments, const QStringList& allowed, QString* error);
};

#endif
