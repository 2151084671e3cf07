// tamrisk-host: loads the effect DLL as the Havrix host does. It plays a
// WAV file or the demo signal through it, reports what the effect says
// about itself, or validates it under stress. CommandLine.cpp holds the
// options and the exit codes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programs/tamrisk-host/CommandLine.h"
#include "hostkit/Host.h"
#include "hostkit/Player.h"
#include "validator/Validate.h"
#include "hostkit/WavReader.h"
// After windows.h (through Host.h), which it needs.
#include <shellapi.h>

namespace {

int bad(const std::string& message) {
    std::fprintf(stderr, "tamrisk-host: %s\n", message.c_str());
    std::fprintf(stderr, "(tamrisk-host --help shows the options)\n");
    return host::kExitUsage;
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

    host::Command command;
    host::PlayerOptions& player = command.player;
    player.pluginPath = host::programDirectory() + "Tamrisk3D.dll";
    host::ValidatorOptions& validator = command.validator;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    validator.programPath = self;
    try {
        host::parseCommandLine(command, argc, argv, ansi);
    } catch (const cli::Error& e) {
        return bad(e.message);
    } catch (const cli::Stop& s) {
        return s.code;
    }
    const std::string& group = command.group;
    const int32_t demoRate = command.demoRate;
    const bool validate = command.validate, showInfo = command.showInfo;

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
