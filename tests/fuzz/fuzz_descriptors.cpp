// SPDX-License-Identifier: LGPL-2.1-or-later
// What a machine answering as a scanner (through saned and SANE's net backend) hands the
// library: option descriptors with their constraints, option values, the answers to writes,
// frame parameters and frame data. The input describes such a backend, which this program
// plays in place of libsane: the option layer loads every option as an open does, reads and
// writes values, and the frame assembler takes the frames. Nothing may crash, hang or trip a
// sanitizer, and whatever is refused must say why.
#include "device/device_p.h"
#include "device/deviceoption_p.h"
#include "device/devicescanloop_p.h"
#include "device/frameassembler_p.h"

#include <QImage>
#include <QMutex>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace VelorScan;

namespace {

// Reads the input front to back; past its end every read gives 0.
class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool atEnd() const { return m_offset >= m_size; }
    uint8_t byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    int32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(byte()) << (8 * i);
        return int32_t(value);
    }
    // Mostly small numbers, sometimes any word: both the common and the absurd.
    int32_t number()
    {
        const uint8_t kind = byte();
        if (kind < 160)
            return int32_t(byte()) - 16;
        if (kind < 224)
            return int32_t(uint16_t(byte() | (byte() << 8)));
        return word();
    }
    std::string text(size_t max = 24)
    {
        // The length byte is read first: the room left is what follows it.
        const size_t wanted = byte() % (max + 1);
        const size_t length = std::min(wanted, remaining());
        std::string s(reinterpret_cast<const char*>(m_data + m_offset), length);
        m_offset += length;
        return s;
    }
    size_t remaining() const { return m_size - std::min(m_offset, m_size); }
    const uint8_t* current() const { return m_data + std::min(m_offset, m_size); }
    void skip(size_t n) { m_offset += std::min(n, remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// One option of the played backend, with storage that outlives every use of its descriptor.
struct PlayedOption
{
    SANE_Option_Descriptor descriptor {};
    std::string name, title, desc;
    bool nullName = false, nullTitle = false, nullDesc = false;
    SANE_Range range {};
    std::vector<SANE_Word> words;
    std::vector<std::string> strings;
    std::vector<SANE_String_Const> stringPointers;
    std::vector<uint8_t> value;
    SANE_Status getStatus = SANE_STATUS_GOOD;
    SANE_Status setStatus = SANE_STATUS_GOOD;
    SANE_Int setInfo = 0;
    bool nullDescriptor = false;
};

struct PlayedBackend
{
    std::deque<PlayedOption> options; // stable addresses
};

PlayedBackend* backend = nullptr;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_descriptors: %s\n", what);
    std::abort();
}
const char dummyHandle = 0;

// The played backend answers with statuses SANE_Status does not have, as a backend on the
// network can: they are made and returned here on purpose.
#define VELOR_RAW_ENUMS __attribute__((no_sanitize("undefined")))

VELOR_RAW_ENUMS SANE_Status statusFrom(uint8_t byte)
{
    // Mostly good; otherwise any status, also ones SANE does not have.
    if (byte < 200)
        return SANE_STATUS_GOOD;
    const int raw = byte - 200;
    SANE_Status status;
    std::memcpy(&status, &raw, sizeof status);
    return status;
}

template <typename Enum>
VELOR_RAW_ENUMS Enum rawEnum(int32_t value)
{
    Enum result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

VELOR_RAW_ENUMS void readOption(Input& in, PlayedOption& o, bool optionZero, int32_t count)
{
    o.nullDescriptor = in.byte() > 250;
    const uint8_t names = in.byte();
    o.nullName = names & 1;
    o.nullTitle = names & 2;
    o.nullDesc = names & 4;
    o.name = in.text();
    o.title = in.text();
    o.desc = in.text(64);
    o.descriptor.name = o.nullName ? nullptr : o.name.c_str();
    o.descriptor.title = o.nullTitle ? nullptr : o.title.c_str();
    o.descriptor.desc = o.nullDesc ? nullptr : o.desc.c_str();
    const uint8_t kind = in.byte();
    o.descriptor.type = rawEnum<SANE_Value_Type>(kind < 240 ? kind % 6 : in.word());
    o.descriptor.unit = rawEnum<SANE_Unit>(in.byte() < 240 ? in.byte() % 7 : in.word());
    o.descriptor.size = in.number();
    // Sizes up to the limit are believed and cost their bytes at every read and write; large
    // ones are kept to those refused, so that a run stays fast.
    if (o.descriptor.size > 65536 && o.descriptor.size <= maxOptionSize)
        o.descriptor.size += maxOptionSize;
    o.descriptor.cap = in.byte() < 200 ? (SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT) : in.word();
    const uint8_t constraint = in.byte();
    o.descriptor.constraint_type
        = rawEnum<SANE_Constraint_Type>(constraint < 240 ? constraint % 4 : in.word());
    switch (constraint < 240 ? constraint % 4 : -1) {
    case SANE_CONSTRAINT_RANGE:
        o.range = { in.number(), in.number(), in.number() };
        o.descriptor.constraint.range = in.byte() > 250 ? nullptr : &o.range;
        break;
    case SANE_CONSTRAINT_WORD_LIST: {
        // The list holds as many words as it says: through the net backend a list arrives
        // with its length.
        const int n = in.byte() % 40;
        o.words.push_back(n);
        for (int i = 0; i < n; ++i)
            o.words.push_back(in.number());
        o.descriptor.constraint.word_list = in.byte() > 250 ? nullptr : o.words.data();
        break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
        const int n = in.byte() % 12;
        for (int i = 0; i < n; ++i)
            o.strings.push_back(in.text());
        for (const std::string& s : o.strings)
            o.stringPointers.push_back(s.c_str());
        o.stringPointers.push_back(nullptr);
        o.descriptor.constraint.string_list = in.byte() > 250 ? nullptr : o.stringPointers.data();
        break;
    }
    default:
        std::memset(&o.descriptor.constraint, 0, sizeof o.descriptor.constraint);
        break;
    }
    if (optionZero) {
        o.value.resize(sizeof(SANE_Word));
        std::memcpy(o.value.data(), &count, sizeof count);
    } else {
        // The value bytes the backend has; it writes no more than the option's size.
        const size_t wanted = in.byte();
        const size_t n = std::min(wanted, in.remaining());
        o.value.assign(in.current(), in.current() + n);
        in.skip(n);
    }
    o.getStatus = statusFrom(in.byte());
    o.setStatus = statusFrom(in.byte());
    o.setInfo = in.byte() & 7;
}

QVariant valueToWrite(Input& in)
{
    switch (in.byte() % 9) {
    case 0:
        return QVariant();
    case 1:
        return QVariant(in.number());
    case 2: {
        double d = 0;
        const int32_t a = in.word(), b = in.word();
        const uint64_t bits = (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case 3:
        return QVariant(double(in.number()) / 7.0);
    case 4:
        return QVariant(QString::fromLatin1(in.text(40).c_str()));
    case 5:
        return QVariant(in.byte() & 1);
    case 6: {
        QList<int> list;
        const int n = in.byte() % 10;
        for (int i = 0; i < n; ++i)
            list << in.number();
        return QVariant::fromValue(list);
    }
    case 7: {
        QList<double> list;
        const int n = in.byte() % 10;
        for (int i = 0; i < n; ++i)
            list << double(in.number()) / 3.0;
        return QVariant::fromValue(list);
    }
    default:
        return QVariant(QStringLiteral("1; 2; 3"));
    }
}

void exerciseOptions(Input& in)
{
    PlayedBackend played;
    int32_t count = in.byte() < 230 ? int32_t(in.byte() % 8) : in.word();
    // Counts up to the limit are believed and cost one option object each; large ones are
    // kept to those refused, so that a run stays fast.
    if (count > 64 && count <= maxOptionCount)
        count = maxOptionCount + 1 + count;
    const int described = count > 0 && count <= 8 ? count : 1 + in.byte() % 8;
    for (int i = 0; i < described; ++i) {
        played.options.emplace_back();
        readOption(in, played.options.back(), i == 0, count);
    }
    if (in.byte() < 200) {
        // A well-formed option 0 most of the time, so that the other options get loaded.
        SANE_Option_Descriptor& zero = played.options.front().descriptor;
        zero.type = SANE_TYPE_INT;
        zero.size = sizeof(SANE_Word);
        zero.cap = SANE_CAP_SOFT_DETECT;
        played.options.front().nullDescriptor = false;
        played.options.front().getStatus = SANE_STATUS_GOOD;
    }
    backend = &played;

    Device device;
    DevicePrivate d(&device);
    d.handle = const_cast<char*>(&dummyHandle);
    // The steps of an open, without its worker thread.
    bool impossible = false;
    const int options = d.readOptionCount(&impossible);
    if (options > maxOptionCount || (impossible && options != 0))
        fail("an impossible option count was taken");
    if (options > 0) {
        for (int i = 0; i < options; ++i)
            d.options.push_back(std::make_shared<DeviceOptionPrivate>(&d, i));
        if (!d.reloadAllOptions(false) && d.errorString.isEmpty())
            fail("a refused option gives no reason");
    }
    for (const auto& option : d.options) {
        (void)option->optionText();
        (void)option->q.constraint().count();
        for (int i = 0; i < qMin(option->q.constraint().count(), 50); ++i)
            (void)option->q.constraint().at(i);
        (void)option->q.constraint().min();
        (void)option->q.constraint().step();
    }
    // Writes and reloads, in whatever order the input asks.
    for (int step = 0; step < 6 && !in.atEnd() && !d.options.empty(); ++step) {
        const size_t index = in.byte() % d.options.size();
        const std::shared_ptr<DeviceOptionPrivate> option = d.options[index];
        switch (in.byte() % 3) {
        case 0: {
            bool inexact = false;
            if (!option->setValue(valueToWrite(in), &inexact) && option->errorString.isEmpty()
                && d.errorString.isEmpty())
                fail("a refused write gives no reason");
            break;
        }
        case 1:
            (void)option->q.reloadValue();
            break;
        default:
            (void)d.reloadAllOptions(true);
            break;
        }
        (void)option->valueText();
    }
    d.options.clear();
    d.handle = nullptr;
    backend = nullptr;
}

VELOR_RAW_ENUMS SANE_Parameters parametersFrom(Input& in)
{
    SANE_Parameters p {};
    const uint8_t format = in.byte();
    p.format = rawEnum<SANE_Frame>(format < 240 ? format % 5 : in.word());
    p.last_frame = in.byte() & 1;
    // Frames a test can hold in memory, or values no scanner has; a real page of gigabytes
    // is out of a fuzzer's reach either way.
    const auto dimension = [&in] {
        const uint8_t kind = in.byte();
        if (kind < 200)
            return int32_t(kind % 64) - 1;
        if (kind < 240)
            return int32_t(in.byte()) + 63;
        const int32_t w = in.word();
        return w < 0 || w > (1 << 26) ? w : -w;
    };
    p.pixels_per_line = dimension();
    p.lines = dimension();
    if (in.byte() < 200) {
        const qint64 bytes = qint64(p.pixels_per_line) * (1 + in.byte() % 6) + in.byte() % 3;
        p.bytes_per_line = SANE_Int(qBound<qint64>(INT32_MIN, bytes, INT32_MAX));
    } else {
        p.bytes_per_line = dimension();
    }
    static const int depths[] = { 1, 8, 16 };
    p.depth = in.byte() < 220 ? depths[in.byte() % 3] : in.number();
    return p;
}

void exerciseFrames(Input& in)
{
    QImage image;
    QMutex mutex;
    FrameAssembler assembler(&image, &mutex);
    ScanTotals totals;
    assembler.reset();
    for (int frame = 0; frame < 3 && !in.atEnd(); ++frame) {
        const SANE_Parameters parameters = parametersFrom(in);
        // As the scan loop does: numbers no scanner sends are refused before the assembler.
        if (!implausibleFrameReason(parameters).isEmpty() || !assembler.beginFrame(parameters))
            return;
        totals.beginFrame(parameters, frame == 0);
        for (int chunk = 0; chunk < 64 && !in.atEnd(); ++chunk) {
            const size_t wanted = in.byte();
            const size_t length = std::min(wanted, in.remaining());
            if (!assembler.append(in.current(), int(length)))
                return;
            totals.add(qint64(length));
            in.skip(length);
            (void)totals.progress();
            (void)totals.percent();
        }
        if (parameters.last_frame)
            break;
    }
    (void)assembler.crop();
}

void discardMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

// The played backend, in place of libsane's entry points for what the option layer calls.
extern "C" VELOR_RAW_ENUMS const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int n)
{
    if (!backend || n < 0 || size_t(n) >= backend->options.size())
        return nullptr;
    const PlayedOption& o = backend->options[size_t(n)];
    return o.nullDescriptor ? nullptr : &o.descriptor;
}

extern "C" VELOR_RAW_ENUMS SANE_Status sane_control_option(
    SANE_Handle, SANE_Int n, SANE_Action action, void* value, SANE_Int* info)
{
    if (info)
        *info = 0;
    if (!backend || n < 0 || size_t(n) >= backend->options.size())
        return SANE_STATUS_INVAL;
    PlayedOption& o = backend->options[size_t(n)];
    if (action == SANE_ACTION_GET_VALUE) {
        if (o.getStatus != SANE_STATUS_GOOD)
            return o.getStatus;
        // A backend writes the option's size (a boolean or option 0: one word).
        const size_t size = n == 0 ? sizeof(SANE_Word) : size_t(std::max<SANE_Int>(o.descriptor.size, 0));
        if (value)
            std::memcpy(value, o.value.data(), std::min(size, o.value.size()));
        return SANE_STATUS_GOOD;
    }
    if (o.setStatus != SANE_STATUS_GOOD)
        return o.setStatus;
    if (info)
        *info = o.setInfo;
    return SANE_STATUS_GOOD;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Debug lines stay off (formatting them would slow every run down); the descriptor and
    // value texts they carry are made directly above.
    qInstallMessageHandler(discardMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = (LLVMFuzzerInitialize(nullptr, nullptr), true);
    (void)initialized;
    Input in(data, size);
    if (in.byte() & 1)
        exerciseOptions(in);
    else
        exerciseFrames(in);
    return 0;
}
