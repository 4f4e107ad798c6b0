// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader of the enumeration program's output. The first byte chooses how the rest arrives
// (in pieces of 1 to 255 bytes, at most 64 of them, or at once); whatever the pieces, the
// devices read must be the same as when everything arrives at once.
#include "discovery/devicelistoutputreader_p.h"

#include <QIODevice>

#include <cstdint>
#include <cstdlib>

namespace {

// A pipe-like device: bytes become readable only once they have been fed.
class Pipe : public QIODevice
{
public:
    Pipe() { open(QIODevice::ReadOnly); }
    void reserve(int size) { m_pending.reserve(size); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + m_pending.size(); }
    void feed(const QByteArray& bytes) { m_pending += bytes; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 n = qMin(size, qint64(m_pending.size()));
        if (n <= 0)
            return 0;
        memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

QVector<VelorScan::DeviceInfo> readInPieces(const QByteArray& output, int piece)
{
    Pipe pipe;
    pipe.reserve(output.size());
    VelorScan::DeviceListOutputReader reader;
    for (int at = 0; at < output.size(); at += piece) {
        pipe.feed(QByteArray::fromRawData(output.constData() + at, qMin(piece, output.size() - at)));
        reader.read(&pipe);
    }
    reader.read(&pipe);
    return reader.foundDevices;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    const QByteArray output(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    // At most 64 pieces: arbitrary boundaries at a bounded cost per input (delivery one byte at
    // a time is a unit test of its own).
    const int piece = qMax(data[0] == 0 ? int(size) : int(data[0]), (output.size() + 63) / 64);
    const QVector<VelorScan::DeviceInfo> inPieces = readInPieces(output, piece);
    const QVector<VelorScan::DeviceInfo> atOnce = readInPieces(output, qMax(1, output.size()));
    if (inPieces != atOnce)
        std::abort();
    return 0;
}
