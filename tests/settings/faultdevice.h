// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_FAULTDEVICE_H
#define VELORSCAN_TESTS_FAULTDEVICE_H

#include <VelorScan/device.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// One velorfault device described by a text, opened for a test. The description and the
// call log live in a private temporary directory.
class FaultDevice
{
public:
    // Writes the description, sets the two variables and only then opens the device, so both are
    // in place when open() runs. They belong to the whole process: keep one FaultDevice alive at a
    // time.
    explicit FaultDevice(const QByteArray& options, const QByteArray& name = "fault")
        : m_name(name)
    {
        const QString config = m_dir.filePath(QStringLiteral("device.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write("device " + name + " Velor Fault virtual\n" + options + "\n");
        file.close();
        m_log = m_dir.filePath(QStringLiteral("calls.log"));
        qputenv("VELORFAULT_CONFIG", QFile::encodeName(config));
        qputenv("VELORFAULT_LOG", QFile::encodeName(m_log));
        m_device
            = std::make_unique<VelorScan::Device>(QStringLiteral("velorfault:") + QString::fromLatin1(name));
        m_status = m_device->open();
    }

    ~FaultDevice()
    {
        // Closed by hand first: members are destroyed after this body, when the variables would
        // already be gone.
        m_device.reset();
        qunsetenv("VELORFAULT_LOG");
        qunsetenv("VELORFAULT_CONFIG");
    }

    bool isOpen() const { return m_status == VelorScan::OpenStatus::Ok && m_device->isOpen(); }
    VelorScan::Device* device() { return m_device.get(); }

    VelorScan::DeviceOption* option(const QString& name)
    {
        // A linear search by name; a name that is not in the description gives null.
        for (int i = 0; i < m_device->optionCount(); ++i) {
            if (m_device->optionAt(i)->name() == name)
                return m_device->optionAt(i);
        }
        return nullptr;
    }

    /// The log lines written since the last call.
    QStringList takeCalls()
    {
        QFile file(m_log);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            // Resumes where the previous read ended, so a line is returned once. A log that cannot
            // be opened gives an empty list.
            file.seek(m_logRead);
            const QByteArray text = file.readAll();
            m_logRead += text.size();
            // The newline that ends the text leaves an empty last piece, which is dropped.
            for (const QByteArray& line : text.split('\n')) {
                if (!line.isEmpty())
                    lines.append(QString::fromLatin1(line));
            }
        }
        return lines;
    }

    /// The SET_VALUE calls since the last takeCalls(), as "set N".
    QStringList takeWrites()
    {
        // Goes through takeCalls(), so the other calls logged so far are used up too.
        // "control_option 4 SET_VALUE" becomes "set 4".
        QStringList writes;
        for (const QString& line : takeCalls()) {
            if (line.startsWith(QLatin1String("control_option "))
                && line.endsWith(QLatin1String(" SET_VALUE")))
                writes.append(QStringLiteral("set ") + line.section(QLatin1Char(' '), 1, 1));
        }
        return writes;
    }

private:
    // Declared before m_device and so destroyed after it.
    QTemporaryDir m_dir;
    QByteArray m_name;
    QString m_log;
    qint64 m_logRead = 0;
    std::unique_ptr<VelorScan::Device> m_device;
    VelorScan::OpenStatus m_status = VelorScan::OpenStatus::Failed;
};

#endif
