// tamrisk-host: loads the effect DLL as the Havrix host does. It plays a
// WAV file or the demo signal through it, reports what the effect says
// about itself, or validates it under stress. See usage() for the options
// and the exit codes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/Player.h"
#include "host/Validate.h"
#include "host/WavReader.h"
// After windows.h (through Host.h), which it needs.
#include <shellapi.h>

#ifndef TAMRISK_VERSION
#define TAMRISK_VERSION "unknown"
#endif

namespace {

void usage(FILE* to) {
    std::fprintf(to,
        "usage: tamrisk-host [options] [INPUT.wav]   play INPUT (or the demo signal) through the plug-in;\n"
        "                                            - reads a WAV stream from standard input\n"
        "       tamrisk-host --info [options]        describe the plug-in and exit\n"
        "       tamrisk-host --validate [--seed N] [--repeat K] [--soak-seconds S] [--group NAME]...\n"
        "\n"
        "options:\n"
        "  --plugin PATH        the effect DLL (default: Tamrisk3D.dll next to this program)\n"
        "  --block N            samples per block, 1 ... 1048576 (default 512)\n"
        "  --format 16|32       the sample format the host announces (default 16)\n"
        "  --rate HZ            sample rate of the demo signal (default 48000)\n"
        "  --channel N          play channel N (1 = first) instead of the mix of all channels\n"
        "  --offline            feed the blocks as fast as possible instead of in real time\n"
        "  --seconds S          play at most S seconds\n"
        "  --no-dialog          leave the plug-in's dialog hidden\n"
        "  --set NAME=VALUE     set a parameter before the run, by its name: \"FFT len\" (1024,\n"
        "                       2048, 4096, 8192), \"Z Min\", \"Z Max\" (dB), \"Autoscale\" (ON/OFF)\n"
        "  --set-at S:NAME=VALUE  set it when the audio reaches S seconds (repeatable)\n"
        "  --version            the version; --help this text; -- ends the options\n"
        "\n"
        "validator:\n"
        "  --seed N             seed of the random cases (default: from the clock; printed)\n"
        "  --repeat K           run every group K times with seeds N, N+1, ... (default 1)\n"
        "  --soak-seconds S     how long the soak group feeds audio as fast as the plug-in takes\n"
        "                       it, after a warm-up of S/5 (at least 5) seconds (default 60;\n"
        "                       3600 for the full hour)\n"
        "  --group NAME         run only this group (repeatable): lifecycle, rates, inputs,\n"
        "                       parameters, concurrency, instances, realtime, soak\n"
        "\n"
        "WAV input: PCM 8/16/24/32-bit and float 32/64-bit, plain, extensible or RF64, read as it\n"
        "plays (a file of any length, a stream whose sizes say 'to the end'); a truncated file is\n"
        "played as far as it goes, with a warning on standard error.\n"
        "\n"
        "exit codes: 0 success; 1 the validator found a fault; 2 bad option, value, parameter\n"
        "name or parameter value; 3 input file missing, unreadable, not audio, unsupported or\n"
        "without samples; 4 plug-in missing, not loadable, lacking an export or creating no\n"
        "effect; 5 the plug-in's output differed from its input; 130 interrupted (Ctrl-C or\n"
        "Ctrl-Break), after the summary\n");
}

int bad(const std::string& message) {
    std::fprintf(stderr, "tamrisk-host: %s\n", message.c_str());
    std::fprintf(stderr, "(tamrisk-host --help shows the options)\n");
    return host::kExitUsage;
}

bool parseInt(const char* text, long lo, long hi, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || errno || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseSeconds(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!text[0] || *end || !(v >= 0) || v > 1e7) return false;
    out = v;
    return true;
}

bool splitSetting(const std::string& text, host::ParamSetting& s) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    s.name = text.substr(0, eq);
    s.value = text.substr(eq + 1);
    return true;
}

int info(const std::string& pluginPath, const host::HostAnswers& answers);

}  // namespace

int main() {
    // The command line as UTF-16, so that file names outside the ANSI code
    // page arrive intact; kept as UTF-8 from here on.
    int argc = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    std::vector<std::string> ansi;  // the plug-in path goes to LoadLibraryA
    for (int i = 0; i < argc && wide; ++i) {
        args.push_back(host::narrow(wide[i]));
        const int n = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_ACP, 0, wide[i], -1, &a[0], n, nullptr, nullptr);
        ansi.push_back(a);
    }
    if (wide) LocalFree(wide);
    std::vector<const char*> argvStore;
    for (const std::string& a : args) argvStore.push_back(a.c_str());
    const char* const* argv = argvStore.data();

    host::PlayerOptions player;
    player.pluginPath = host::programDirectory() + "Tamrisk3D.dll";
    host::ValidatorOptions validator;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    validator.programPath = self;
    bool validate = false, showInfo = false;
    std::string group;
    int32_t demoRate = 48000;

    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!player.input.empty()) return bad("only one input file can be played");
            player.input = arg;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const auto needs = [&](const char* what) {
            return bad(arg + " needs " + what);
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return host::kExitOk;
        } else if (arg == "--version") {
            std::printf("tamrisk-host %s\n", TAMRISK_VERSION);
            return host::kExitOk;
        } else if (arg == "--plugin") {
            if (!value) return needs("a path");
            player.pluginPath = ansi[++i];
        } else if (arg == "--block") {
            if (!value || !parseInt(argv[++i], 1, 1048576, player.blockSize))
                return needs("a whole number from 1 to 1048576");
        } else if (arg == "--rate") {
            if (!value || !parseInt(argv[++i], 1, 10000000, demoRate))
                return needs("a sample rate in Hz");
        } else if (arg == "--format") {
            const std::string f = value ? argv[++i] : "";
            if (f != "16" && f != "32") return needs("16 or 32");
            player.sampleFormat = f == "32" ? tamrisk::kSampleFormat32Bit : tamrisk::kSampleFormat16Bit;
        } else if (arg == "--channel") {
            int32_t c = 0;
            if (!value || !parseInt(argv[++i], 1, 65535, c)) return needs("a channel number, 1 = first");
            player.channel = c;
        } else if (arg == "--offline") {
            player.offline = true;
        } else if (arg == "--no-dialog") {
            player.showDialog = false;
        } else if (arg == "--seconds") {
            if (!value || !parseSeconds(argv[++i], player.seconds)) return needs("a number of seconds");
        } else if (arg == "--set") {
            host::ParamSetting s;
            if (!value || !splitSetting(argv[++i], s)) return needs("NAME=VALUE");
            player.settings.push_back(s);
        } else if (arg == "--set-at") {
            host::ParamSetting s;
            const std::string text = value ? argv[++i] : "";
            const size_t colon = text.find(':');
            if (colon == std::string::npos || !parseSeconds(text.substr(0, colon).c_str(), s.atSeconds) ||
                !splitSetting(text.substr(colon + 1), s))
                return needs("SECONDS:NAME=VALUE");
            player.settings.push_back(s);
        } else if (arg == "--info") {
            showInfo = true;
        } else if (arg == "--validate") {
            validate = true;
        } else if (arg == "--validate-group") {
            if (!value) return needs("a group name");
            group = argv[++i];
        } else if (arg == "--group") {
            if (!value) return needs("a group name");
            validator.groups.push_back(argv[++i]);
        } else if (arg == "--seed") {
            int32_t s = 0;
            if (!value || !parseInt(argv[++i], 0, 2147483647, s)) return needs("a whole number");
            validator.seed = static_cast<uint32_t>(s);
            validator.seedGiven = true;
        } else if (arg == "--repeat") {
            if (!value || !parseInt(argv[++i], 1, 1000, validator.repeat)) return needs("a count from 1 to 1000");
        } else if (arg == "--soak-seconds") {
            if (!value || !parseSeconds(argv[++i], validator.soakSeconds)) return needs("a number of seconds");
        } else {
            return bad("unknown option " + arg);
        }
    }

    validator.pluginPath = player.pluginPath;
    if (!group.empty()) return host::runValidatorGroup(group, validator);
    if (validate) {
        for (const std::string& g : validator.groups) {
            bool known = false;
            for (const std::string& k : host::validatorGroups()) known = known || k == g;
            if (!known) return bad("no validator group named '" + g + "'");
        }
        return host::runValidator(validator);
    }
    if (showInfo) {
        host::HostAnswers answers;
        answers.blockSize = player.blockSize;
        answers.sampleRate = demoRate;
        answers.sampleFormat = player.sampleFormat;
        return info(player.pluginPath, answers);
    }
    if (demoRate != 48000 && !player.input.empty())
        return bad("--rate applies to the demo signal; a file plays at its own rate");
    player.demoRate = demoRate;
    return host::runPlayer(player);
}

namespace {

std::string textOf(const std::vector<uint8_t>& record, size_t offset, size_t capacity) {
    std::string s;
    for (size_t i = offset; i < offset + capacity && i < record.size() && record[i]; ++i)
        s += static_cast<char>(record[i]);
    return s;
}

// What the effect says about itself.
int info(const std::string& pluginPath, const host::HostAnswers& answers) {
    host::PluginLibrary library;
    if (!library.load(pluginPath)) {
        std::fprintf(stderr, "tamrisk-host: %s\n", library.error().c_str());
        return host::kExitPlugin;
    }
    host::HostSubstitute hostSide;
    hostSide.setAnswers(answers);

    char name[13] = {};
    int32_t value = 0;
    library.defProps(name, &value, nullptr);
    std::printf("display name: \"%s\"\nvalue: %d\n", name, value);

    void* effect = library.loadEffect(host::HostSubstitute::callback(), 0, nullptr);
    if (!effect) {
        std::fprintf(stderr, "tamrisk-host: LoadEffect returned no effect\n");
        return host::kExitPlugin;
    }
    host::EffectProxy proxy(effect);
    for (int32_t pin = 0; pin < 2; ++pin) {
        char pinName[64] = {};
        proxy.getPinName(pin, pinName);
        uint8_t record[60] = {};
        const int32_t result = proxy.getPinInfo(pin, record);
        int32_t kind, size;
        std::memcpy(&kind, record + 4, 4);
        std::memcpy(&size, record + 12, 4);
        std::printf("pin %d: \"%s\" kind %d, %s, %d values per block (result %d)\n", pin,
                    pinName, kind, record[8] ? "input" : "output", size, result);
    }
    std::printf("window: %s\n", proxy.getWindow() ? "a dialog" : "none");

    proxy.registerParameters();
    for (const host::Request& r : hostSide.requestsWithCode(tamrisk::kRequestParameterRegistration)) {
        int32_t kind, index;
        std::memcpy(&kind, r.record.data() + 284, 4);
        std::memcpy(&index, r.record.data() + 292, 4);
        std::printf("parameter %d: \"%s\" control kind %d\n", index,
                    textOf(r.record, 0, 280).c_str(), kind);
    }
    host::pumpMessages(200);

    library.unloadEffect(effect);
    std::printf("unloaded cleanly\n");
    return host::kExitOk;
}

}  // namespace
