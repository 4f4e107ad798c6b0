// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "commandline.h"
#include "deviceaccess.h"
#include "jsontext.h"

#include <VelorScan/additiondeviceinfo.h>
#include <VelorScan/devicelist.h>
#include <VelorScan/pingchecker.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

using namespace VelorScan;

namespace {

// Lists the known scanners as a table or as JSON, after refreshing the list, changing favourites
// and pinging network addresses where asked. runDevicesCommand() controls the order: the list is
// made usable, the names given are checked, the favourites are saved, and only then does rowsOf()
// copy the devices into rows. pingAddresses() adds its answers to those rows, and writeJson() or
// writeTable() prints them. The rows are a snapshot, so a change to the list after rowsOf() would
// not show. Results go to standard output and messages to standard error, which keeps the output
// fit for a pipe.
struct DevicesOptions
{
    bool refresh = false;
    bool ping = false;
    bool json = false;
    QStringList favorite;
    QStringList unfavorite;
};

QString jsonBool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Marks and unmarks the favourites and writes the list at once. Another process may store a
// later enumeration meanwhile, which wins over the marks made here: they are made again on it.
bool saveFavorites(
    DeviceList* list, const QStringList& favorite, const QStringList& unfavorite, QString* error)
{
    // The number of tries is limited so that a program that keeps storing its own list cannot hold
    // this command forever.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const QString& name : favorite)
            list->setFavorites(name, true);
        for (const QString& name : unfavorite)
            list->setFavorites(name, false);
        if (!list->synchronize()) {
            *error = list->errorString();
            return false;
        }
        // Checked after synchronize(), when the list may hold another process's enumeration
        // without these marks. An empty list of names passes its half of the test.
        const bool kept = std::all_of(favorite.cbegin(), favorite.cend(), [list](const QString& name) {
            return list->isFavorites(name);
        }) && std::none_of(unfavorite.cbegin(), unfavorite.cend(), [list](const QString& name) {
            return list->isFavorites(name);
        });
        if (kept)
            return true;
    }
    *error = QStringLiteral("other programs kept replacing the device list");
    return false;
}

// One device as it is printed. reachable and pingFailure mean something only while pinged is true;
// it stays false without --ping and for a device without a network address.
struct Row
{
    DeviceInfo info;
    bool detected = false;
    bool favorite = false;
    QString ip;
    QString usb;
    bool pinged = false;
    bool reachable = false;
    /// Why a pinged device does not answer.
    QString pingFailure;
};

// A row for each device of the list, with its network address and USB path.
std::vector<Row> rowsOf(const DeviceList& list)
{
    std::vector<Row> rows;
    for (const DeviceInfo& info : list.devices()) {
        Row row;
        row.info = info;
        row.detected = list.isDetected(info.name);
        row.favorite = list.isFavorites(info.name);
        const AdditionDeviceInfo extra(info, false);
        row.ip = extra.ipAddress;
        row.usb = extra.usbPath;
        rows.push_back(row);
    }
    return rows;
}

// Every address is pinged at once: each one may take a second to give up.
void pingAddresses(std::vector<Row>& rows)
{
    // Same index as rows. An entry that gets no task stays an invalid future, which the second
    // loop takes as "not pinged".
    std::vector<std::future<std::pair<bool, std::string>>> answers(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].ip.isEmpty()) {
            const std::string host = rows[i].ip.toStdString();
            // The async policy is needed: the default one may put a task off until get(), and the
            // pings would then run one after another. Each task has its own copy of the address
            // and touches no row.
            answers[i] = std::async(std::launch::async, [host] {
                std::string reason;
                const bool reachable = PingChecker::pingHost(host, 1, 1, &reason);
                return std::make_pair(reachable, reason);
            });
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!answers[i].valid())
            continue;
        // Waits for this answer while the others go on, so the whole takes about as long as the
        // slowest ping. Rows are changed only here, on the calling thread.
        const auto answer = answers[i].get();
        rows[i].pinged = true;
        rows[i].reachable = answer.first;
        rows[i].pingFailure = QString::fromStdString(answer.second);
    }
}

void writeJson(QTextStream& out, const std::vector<Row>& rows)
{
    QStringList objects;
    for (const Row& row : rows) {
        // All nine texts are filled in by one arg() call, so a "%2" inside a device's name stays
        // as it is. "reachable" has three states: true, false, and null for a device that was not
        // pinged.
        objects << QStringLiteral("{\"name\": %1, \"vendor\": %2, \"model\": %3, \"type\": %4, "
                                  "\"detected\": %5, \"favorite\": %6, \"ip\": %7, \"usb\": %8, "
                                  "\"reachable\": %9}")
                       .arg(jsonString(row.info.name.isNull() ? QStringLiteral("") : row.info.name),
                           jsonString(row.info.vendor.isNull() ? QStringLiteral("") : row.info.vendor),
                           jsonString(row.info.model.isNull() ? QStringLiteral("") : row.info.model),
                           jsonString(row.info.type.isNull() ? QStringLiteral("") : row.info.type),
                           jsonBool(row.detected), jsonBool(row.favorite),
                           jsonString(row.ip.isEmpty() ? QString() : row.ip),
                           jsonString(row.usb.isEmpty() ? QString() : row.usb),
                           row.pinged ? jsonBool(row.reachable) : QStringLiteral("null"));
    }
    // Without rows this prints "[]", still a valid JSON document.
    out << "[" << objects.join(QStringLiteral(",\n ")) << "]\n";
}

void writeTable(QTextStream& out, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        QStringList marks;
        if (row.favorite)
            marks << QStringLiteral("favorite");
        if (!row.detected)
            marks << QStringLiteral("not detected");
        // Without a ping the address stands alone; with one, the answer or the reason for its
        // absence follows it.
        if (!row.ip.isEmpty()) {
            marks << (row.pinged ? QStringLiteral("%1 %2").arg(row.ip,
                          row.reachable ? QStringLiteral("answers")
                                        : QStringLiteral("does not answer (%1)").arg(row.pingFailure))
                                 : row.ip);
        }
        if (!row.usb.isEmpty())
            marks << row.usb;
        // Four columns separated by tabs; a fifth in brackets, such as "[favorite, not detected]",
        // appears only when there is something to say.
        out << row.info.name << '\t' << row.info.vendor << '\t' << row.info.model << '\t' << row.info.type;
        if (!marks.isEmpty())
            out << "\t[" << marks.join(QStringLiteral(", ")) << ']';
        out << '\n';
    }
}

} // namespace

int runDevicesCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    // A value here ends the command with that exit code, before any device list is made.
    if (const auto exitCode = commandLine.parseCommand(QStringLiteral("devices"), arguments,
            { QStringLiteral("--refresh"), QStringLiteral("--favorite"), QStringLiteral("--unfavorite"),
                QStringLiteral("--ping"), QStringLiteral("--json"), QStringLiteral("--cached") }))
        return *exitCode;
    if (commandLine.cached && commandLine.refresh) {
        err << "velor-scan devices: --cached and --refresh contradict each other; 'velor-scan devices "
               "--help' lists the options\n";
        return ExitUsage;
    }
    DevicesOptions options;
    options.refresh = commandLine.refresh;
    options.ping = commandLine.ping;
    options.json = commandLine.json;
    options.favorite = commandLine.favorite;
    options.unfavorite = commandLine.unfavorite;
    QString error;

    DeviceList list;
    // Must be read before the wait: afterwards a list taken from the cache and one enumerated just
    // now both look ready, and --refresh could not tell whether to enumerate again.
    const bool enumerating = !list.isReady();
    // --cached takes the list as the cache file holds it, however old; the enumeration that
    // a stale list starts is stopped when the list goes.
    if (!commandLine.cached && !waitForDeviceList(&list, &error)) {
        err << "velor-scan devices: " << error << "\n";
        return 1;
    }
    // A list that was just enumerated is as fresh as a forced refresh could make it.
    if (options.refresh && !enumerating) {
        list.reload(true);
        // Relies on reload() having taken back the ready state; a list still ready would end this
        // wait at once.
        if (!waitForDeviceList(&list, &error)) {
            err << "velor-scan devices: " << error << "\n";
            return 1;
        }
    }

    // All names are checked before any is marked, so one unknown name leaves every favourite as it
    // was.
    for (const QString& name : options.favorite + options.unfavorite) {
        if (!list.contains(name)) {
            err << "velor-scan devices: no device '" << name << "' in the device list\n";
            return 1;
        }
    }
    const QHash<QString, QString> replaced = list.replacedFavorites();
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
        err << "velor-scan devices: " << favoriteMovedText(it.key(), it.value()) << "\n";
    if (!options.favorite.isEmpty() || !options.unfavorite.isEmpty()) {
        if (!saveFavorites(&list, options.favorite, options.unfavorite, &error)) {
            err << "velor-scan devices: cannot save the favourites: " << error << "\n";
            return ExitFailure;
        }
    }

    std::vector<Row> rows = rowsOf(list);
    if (options.ping)
        pingAddresses(rows);
    if (options.json) {
        writeJson(out, rows);
    } else {
        writeTable(out, rows);
        // An empty table prints nothing, so the reason is said here. JSON output shows its empty
        // array instead, and a failed enumeration is reported below.
        if (rows.empty() && list.status() == 0 && !commandLine.cached)
            err << "velor-scan devices: no scanner found\n";
    }
    // Pushes the rows out before the last message. err is declared after out and so is destroyed,
    // and flushed, first; without this line the failure could appear above the rows.
    out.flush();

    // The rows found are printed even when the enumeration failed; the exit code tells the two
    // apart. With --cached no enumeration was waited for, so its status does not count.
    if (list.status() != 0 && !commandLine.cached) {
        err << "velor-scan devices: the scanner enumeration failed: " << list.statusString() << "\n";
        return 1;
    }
    return 0;
}
