// info: the programmer found, whether a servo answers, its configuration.

#include <cstdio>

#include <QString>

#include "cli/clicommands.h"
#include "cli/clilink.h"
#include "hid/hidbackend.h"
#include "settings/settingstext.h"

namespace {

// Gathers what is known about the programmer and the servo behind it, then prints it as JSON or as
// plain text. RunInfo opens the servo connection first, asks the programmer in use for its USB
// details, and lists the other programmers found. Only then does it try packet mode, and it reads
// the configuration only if that succeeds. The report is printed even when the servo steps fail;
// the failure is told afterwards and sets the exit status.
struct ProgrammerFacts {
    std::string path;
    bool read = false; // the device could be opened and asked
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    int featureReport = 0;
    int inputReport = 0;
};

// The length is found from the terminating zero, so `units` must have one.
std::string Narrow(const char16_t* units)
{
    return QString::fromUtf16(units).toStdString();
}

// What the device at path says about itself, asked on a handle of its own.
ProgrammerFacts AskProgrammer(CHidBackend& backend, const std::string& path)
{
    ProgrammerFacts facts;
    facts.path = path;
    int error = 0;
    std::unique_ptr<CHidDevice> device = backend.Open(path, error);
    // With no handle only the path is filled in; `read` stays false and the text report leaves the
    // USB details out.
    if (!device)
        return facts;
    // One buffer serves both strings, which works because each is copied out before the next call.
    char16_t text[256] = {};
    facts.read = device->GetAttributes(facts.vendorId, facts.productId);
    if (device->GetManufacturerString(text, 256))
        facts.manufacturer = Narrow(text);
    if (device->GetProductString(text, 256))
        facts.product = Narrow(text);
    // The call fills in three lengths; this one is not reported.
    int output = 0;
    device->GetReportLengths(facts.featureReport, facts.inputReport, output);
    return facts;
}

std::string Hex4(uint16_t value)
{
    char text[8];
    // Padded to four digits: 0x5df becomes "05df".
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}


// `json` (a JSON text) indented by two more spaces after its first line.
std::string Nested(std::string json)
{
    // Trailing line ends go first, or the indent added after them would trail the value: "{\n}\n"
    // becomes "{\n  }".
    while (!json.empty() && (json.back() == '\n' || json.back() == ' '))
        json.pop_back();
    std::string out;
    for (const char c : json) {
        out += c;
        if (c == '\n')
            out += "  ";
    }
    return out;
}

// The ids are quoted because JSON has no hexadecimal numbers. For a device that could not be
// opened they read "0000" and both lengths 0.
std::string ProgrammerJson(const ProgrammerFacts& p)
{
    return "{\"path\": " + JsonString(p.path) + ", \"vendor_id\": \"" + Hex4(p.vendorId) + "\", \"product_id\": \"" +
           Hex4(p.productId) + "\", \"manufacturer\": " + JsonString(p.manufacturer) +
           ", \"product\": " + JsonString(p.product) + ", \"feature_report_bytes\": " +
           std::to_string(p.featureReport) + ", \"input_report_bytes\": " + std::to_string(p.inputReport) + "}";
}

} // namespace

int RunInfo(CliContext& ctx, const QCommandLineParser& options, const QStringList&)
{
    const bool json = options.isSet(QStringLiteral("json"));
    std::string why;
    std::unique_ptr<CCliServo> servo = CCliServo::Open(ctx, why);
    if (!servo) {
        Complain(ctx, why);
        return CLI_EXIT_FAILED;
    }
    CHidBackend* backend = ctx.Backend(why);
    const std::string used = servo->DevicePath();
    const ProgrammerFacts programmer = AskProgrammer(*backend, used);
    std::vector<std::string> others;
    for (const std::string& path : servo->FindProgrammers()) {
        if (path != used)
            others.push_back(path);
    }

    const SessionOutcome entered = servo->Session().EnterPacketMode(true);
    RegisterImage image{};
    // Stays at its default unless packet mode was entered, so each use below tests `entered`
    // first.
    SessionOutcome read;
    if (entered.Ok())
        read = servo->Session().ReadConfig(image.data());

    std::ostream& out = ctx.Out();
    if (json) {
        out << "{\n  \"programmer\": " << ProgrammerJson(programmer) << ",\n  \"other_programmers\": [";
        for (size_t i = 0; i < others.size(); ++i)
            out << (i ? ", " : "") << JsonString(others[i]);
        out << "],\n  \"servo\": {\"answers\": " << (entered.Ok() ? "true" : "false");
        if (entered.Ok())
            out << ", \"id\": " << int(servo->LastId());
        // `null` stands for a configuration that was not read, so the key is present in either
        // case.
        out << "},\n  \"configuration\": " << (entered.Ok() && read.Ok() ? Nested(ConfigJson(image)) : "null")
            << "\n}\n";
    } else {
        out << "programmer: " << programmer.path << '\n';
        if (programmer.read) {
            out << "  USB ids: " << Hex4(programmer.vendorId) << ':' << Hex4(programmer.productId) << '\n'
                << "  strings: \"" << programmer.manufacturer << "\" \"" << programmer.product << "\"\n"
                << "  reports: " << programmer.featureReport << " bytes out (feature), " << programmer.inputReport
                << " bytes in (input)\n";
        }
        for (const std::string& path : others)
            out << "another programmer (not used): " << path << '\n';
        if (entered.Ok())
            out << "servo: answers, id " << int(servo->LastId()) << '\n';
        else
            out << "servo: none answers\n";
        if (entered.Ok() && read.Ok())
            out << "configuration:\n" << ConfigShort(image);
    }
    // Flushed before any complaint, so that the report comes ahead of the error message.
    out.flush();
    if (!entered.Ok()) {
        Complain(ctx, PacketModeFailure(entered));
        return CLI_EXIT_FAILED;
    }
    if (!read.Ok()) {
        Complain(ctx, ConfigReadFailure(read));
        return CLI_EXIT_FAILED;
    }
    return CLI_EXIT_OK;
}
