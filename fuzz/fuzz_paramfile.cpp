// OPEN on the PROGRAM page with a parameter file of any size and content.
//
// The input is the file. Each run starts the page from its defaults, with a
// marker pattern in the run-time area of the image, writes the file, and
// opens it through a scripted file dialog. Then:
//
// - the run-time area (0x32..0x43) is untouched;
// - each configuration byte that no clamp or pair copy touches holds the
//   file's byte when the file reaches it, and its old value when it does not;
// - the second byte of each register pair equals the first;
// - the clamps hold: pulses min <= centre <= max, angle end points within
//   the page's margin;
// - no message box was shown.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include "fuzzcheck.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "pages/program/servopg.h"
#include "scriptedprompter.h"

namespace {

// No programmer: OPEN never talks to the servo.
class NoDevices : public CHidBackend {
public:
    std::vector<std::string> Enumerate() override { return {}; }
    std::unique_ptr<CHidDevice> Open(const std::string&, int& error) override
    {
        error = 2;
        return nullptr;
    }
};

struct Fixture {
    NoDevices backend;
    CServoUsb link{nullptr, backend};
    CServoSession session{link};
    CScriptedPrompter prompter;
    ServoPG page{nullptr, &session};
    QTemporaryDir dir;
    QByteArray path;
};

Fixture* g_fixture = nullptr;

// Bytes that ShowAll may change after loading: the angle and pulse
// registers, clamped against each other and the margin.
bool Clamped(size_t address)
{
    return (address >= REG_MIN_ANGLE && address < REG_FAIL_SAFE_ANGLE + 2)
        || (address >= REG_MAX_PULSE && address < REG_CENTRE_PULSE + 2);
}

// Second bytes of the register pairs, which ShowAll sets from the first.
constexpr uint8_t kPairs[][2] = {
    {REG_DEAD_BAND_1, REG_DEAD_BAND_2},
    {REG_P_HOLD_1, REG_P_HOLD_2},
    {REG_ACC_1, REG_ACC_2},
    {REG_DCC_1, REG_DCC_2},
};

bool PairSecond(size_t address)
{
    for (const auto& pair : kPairs)
        if (address == pair[1])
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_paramfile";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends; the fixture goes first, with its
    // temporary directory.
    new QApplication(argc, argv);
    g_fixture = new Fixture;
    if (!g_fixture->dir.isValid())
        Fail("no temporary directory", 0, 0);
    g_fixture->path = g_fixture->dir.filePath(QStringLiteral("input.dat")).toLocal8Bit();
    std::atexit([] {
        delete g_fixture;
        g_fixture = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = *g_fixture;
    ServoPG& page = f.page;

    std::FILE* file = std::fopen(f.path.constData(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        Fail("cannot write the input file", static_cast<int>(size), 0);

    page.LoadDefaults();
    page.ShowAll();
    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a)
        page.m_config[a] = static_cast<uint8_t>(0xC3 ^ a);
    const RegisterImage before = page.m_config;

    f.prompter.shown.clear();
    f.prompter.openPath = QString::fromLocal8Bit(f.path);
    page.OnOpen();
    const RegisterImage& after = page.m_config;

    CHECK(f.prompter.Messages().empty(), static_cast<int>(size), 0);

    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a)
        CHECK(after[a] == before[a], static_cast<int>(a), after[a]);

    for (size_t a = 0; a < CONFIG_AREA_SIZE; ++a) {
        if (Clamped(a) || PairSecond(a))
            continue;
        const uint8_t expected = a < size ? data[a] : before[a];
        CHECK(after[a] == expected, static_cast<int>(a), after[a]);
    }
    for (const auto& pair : kPairs)
        CHECK(after[pair[1]] == after[pair[0]], pair[1], after[pair[1]]);

    const int minPulse = page.Reg16(REG_MIN_PULSE);
    const int centrePulse = page.Reg16(REG_CENTRE_PULSE);
    const int maxPulse = page.Reg16(REG_MAX_PULSE);
    CHECK(minPulse <= centrePulse && centrePulse <= maxPulse, minPulse, maxPulse);
    CHECK(page.Reg16(REG_MIN_ANGLE) >= page.m_nPA, page.Reg16(REG_MIN_ANGLE), page.m_nPA);
    CHECK(page.Reg16(REG_MAX_ANGLE) <= POSITION_MAX - page.m_nPA, page.Reg16(REG_MAX_ANGLE), page.m_nPA);
    return 0;
}
