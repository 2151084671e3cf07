// tamrisk-host's player: plays a WAV file (or the demo signal) through the
// effect DLL the way the Havrix host does, and reports what happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/Host.h"

namespace host {

// Exit codes of tamrisk-host.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,       // the validator found a fault
    kExitUsage = 2,        // bad option, value, parameter name or parameter value
    kExitInput = 3,        // input file missing, unreadable, not audio or unsupported
    kExitPlugin = 4,       // DLL missing, not loadable, lacking an export, or no effect
    kExitPassThrough = 5,  // the output differed from the input
    kExitInterrupted = 130,  // Ctrl-C or Ctrl-Break; the summary is printed first
};

struct ParamSetting {
    std::string name;
    std::string value;
    double atSeconds = -1.0;  // < 0: before the run
};

struct PlayerOptions {
    std::string pluginPath;
    std::string input;  // UTF-8; empty: the demo signal; "-": standard input
    int32_t blockSize = 512;
    int32_t sampleFormat = tamrisk::kSampleFormat16Bit;  // the answer to kRequestSampleFormat
    int channel = 0;           // 0 mixes all channels
    bool offline = false;
    double seconds = -1.0;  // < 0: the whole input
    bool showDialog = true;
    int demoRate = 48000;
    std::vector<ParamSetting> settings;
};

// A parameter as the effect registered it, and how a text becomes a value.
struct HostParameter {
    std::string name;  // as registered
    int32_t index = 0;
    int32_t controlKind = 0;
    int32_t valueSize = 0;
    double lower = 0.0, upper = 0.0;                             // numeric range
    std::string onText, offText;                                 // switch
    std::vector<std::pair<std::string, int32_t>> choices;        // list
};

std::vector<HostParameter> registeredParameters(const HostSubstitute& hostSide);

// Finds a parameter by its name (case and trailing blanks ignored) and
// turns the text into the bytes setParameter takes. False with a message.
bool resolveSetting(const std::vector<HostParameter>& params, const ParamSetting& setting,
                    int32_t& index, std::vector<uint8_t>& value, std::string& error);

// Runs the player; returns an ExitCode.
int runPlayer(const PlayerOptions& options);

}  // namespace host
