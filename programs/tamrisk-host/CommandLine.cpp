#include "programs/tamrisk-host/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef TAMRISK_VERSION
#define TAMRISK_VERSION "unknown"
#endif

namespace host {

namespace {

using cli::Given;
using cli::Invalid;
using cli::Takes;

int32_t wholeNumber(const std::string& text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < lo || v > hi) throw Invalid{};
    return static_cast<int32_t>(v);
}

double seconds(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= 0) || v > 1e7) throw Invalid{};
    return v;
}

ParamSetting setting(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw Invalid{};
    ParamSetting s;
    s.name = text.substr(0, eq);
    s.value = text.substr(eq + 1);
    return s;
}

cli::Option row(const char* name, const char* value, const char* needs, const char* help,
                std::function<void(const Given&)> set) {
    cli::Option r;
    r.names = {name};
    r.takes = value ? Takes::Value : Takes::Nothing;
    r.value = value ? value : "";
    r.needs = needs ? needs : "";
    r.help = help;
    r.set = std::move(set);
    return r;
}

}  // namespace

cli::Table optionTable(Command& c, const std::vector<std::string>& ansi) {
    PlayerOptions& player = c.player;
    ValidatorOptions& validator = c.validator;
    using cli::text;
    return {
        text("usage: tamrisk-host [options] [INPUT.wav]   play INPUT (or the demo signal) through the plug-in;\n"
             "                                            - reads a WAV stream from standard input\n"
             "       tamrisk-host --info [options]        describe the plug-in and exit\n"
             "       tamrisk-host --validate [--seed N] [--repeat K] [--soak-seconds S] [--group NAME]...\n"
             "\n"
             "options:"),
        row("--plugin", "PATH", "a path", "the effect DLL (default: Tamrisk3D.dll next to this program)",
            [&player, &ansi](const Given& g) { player.pluginPath = ansi[static_cast<size_t>(g.at)]; }),
        row("--block", "N", "a whole number from 1 to 1048576", "samples per block, 1 ... 1048576 (default 512)",
            [&player](const Given& g) { player.blockSize = wholeNumber(g.value, 1, 1048576); }),
        row("--format", "16|32", "16 or 32", "the sample format the host announces (default 16)",
            [&player](const Given& g) {
                if (g.value != "16" && g.value != "32") throw Invalid{};
                player.sampleFormat = g.value == "32" ? tamrisk::kSampleFormat32Bit : tamrisk::kSampleFormat16Bit;
            }),
        row("--rate", "HZ", "a sample rate in Hz", "sample rate of the demo signal (default 48000)",
            [&c](const Given& g) { c.demoRate = wholeNumber(g.value, 1, 10000000); }),
        row("--channel", "N", "a channel number, 1 = first",
            "play channel N (1 = first) instead of the mix of all channels",
            [&player](const Given& g) { player.channel = wholeNumber(g.value, 1, 65535); }),
        row("--offline", nullptr, nullptr, "feed the blocks as fast as possible instead of in real time",
            [&player](const Given&) { player.offline = true; }),
        row("--seconds", "S", "a number of seconds", "play at most S seconds",
            [&player](const Given& g) { player.seconds = seconds(g.value); }),
        row("--no-dialog", nullptr, nullptr, "leave the plug-in's dialog hidden",
            [&player](const Given&) { player.showDialog = false; }),
        row("--set", "NAME=VALUE", "NAME=VALUE",
            "set a parameter before the run, by its name: \"FFT len\" (1024,\n"
            "2048, 4096, 8192), \"Z Min\", \"Z Max\" (dB), \"Autoscale\" (ON/OFF)",
            [&player](const Given& g) { player.settings.push_back(setting(g.value)); }),
        row("--set-at", "S:NAME=VALUE", "SECONDS:NAME=VALUE",
            "set it when the audio reaches S seconds (repeatable)",
            [&player](const Given& g) {
                const size_t colon = g.value.find(':');
                if (colon == std::string::npos) throw Invalid{};
                const double at = seconds(g.value.substr(0, colon));
                ParamSetting s = setting(g.value.substr(colon + 1));
                s.atSeconds = at;
                player.settings.push_back(s);
            }),
        row("--info", nullptr, nullptr, "describe the plug-in and exit", [&c](const Given&) { c.showInfo = true; }),
        row("--version", nullptr, nullptr, "the version",
            [](const Given&) {
                std::printf("tamrisk-host %s\n", TAMRISK_VERSION);
                throw cli::Stop{kExitOk};
            }),
        [&c, &ansi] {
            cli::Option r = row("--help", nullptr, nullptr, "this text", [&c, &ansi](const Given&) {
                std::fputs(cli::help(optionTable(c, ansi)).c_str(), stdout);
                throw cli::Stop{kExitOk};
            });
            r.names.push_back("-h");
            return r;
        }(),
        text("  --                ends the options\n"
             "\n"
             "validator:"),
        row("--validate", nullptr, nullptr, "run the validator's groups against the plug-in and print the table",
            [&c](const Given&) { c.validate = true; }),
        row("--seed", "N", "a whole number", "seed of the random cases (default: from the clock; printed)",
            [&validator](const Given& g) {
                validator.seed = static_cast<uint32_t>(wholeNumber(g.value, 0, 2147483647));
                validator.seedGiven = true;
            }),
        row("--repeat", "K", "a count from 1 to 1000", "run every group K times with seeds N, N+1, ... (default 1)",
            [&validator](const Given& g) { validator.repeat = wholeNumber(g.value, 1, 1000); }),
        row("--soak-seconds", "S", "a number of seconds",
            "how long the soak group feeds audio as fast as the plug-in takes\n"
            "it, after a warm-up of S/5 (at least 5) seconds (default 60;\n"
            "3600 for the full hour)",
            [&validator](const Given& g) { validator.soakSeconds = seconds(g.value); }),
        row("--group", "NAME", "a group name",
            "run only this group (repeatable): lifecycle, rates, inputs,\n"
            "parameters, concurrency, instances, realtime, soak",
            [&validator](const Given& g) { validator.groups.push_back(g.value); }),
        [&c] {
            // How the validator runs a group in a child process of its own.
            cli::Option r = row("--validate-group", "NAME", "a group name", "",
                                [&c](const Given& g) { c.group = g.value; });
            r.hidden = true;
            return r;
        }(),
        text("\n"
             "WAV input: PCM 8/16/24/32-bit and float 32/64-bit, plain, extensible or RF64, read as it\n"
             "plays (a file of any length, a stream whose sizes say 'to the end'); a truncated file is\n"
             "played as far as it goes, with a warning on standard error.\n"
             "\n"
             "exit codes: 0 success; 1 the validator found a fault; 2 bad option, value, parameter\n"
             "name or parameter value; 3 input file missing, unreadable, not audio, unsupported or\n"
             "without samples; 4 plug-in missing, not loadable, lacking an export or creating no\n"
             "effect; 5 the plug-in's output differed from its input; 130 interrupted (Ctrl-C or\n"
             "Ctrl-Break), after the summary"),
    };
}

void parseCommandLine(Command& c, int argc, const char* const* argv, const std::vector<std::string>& ansi) {
    cli::Rules rules;
    rules.inlineValues = false;
    rules.valuesOnce = false;
    cli::parse(optionTable(c, ansi), rules, argc, argv, [&c](const std::string& input) {
        if (!c.player.input.empty()) throw cli::Error{"only one input file can be played"};
        c.player.input = input;
    });
}

}  // namespace host
