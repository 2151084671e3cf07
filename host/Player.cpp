#include "host/Player.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "analysis/ParamTable.h"
#include "host/Stats.h"
#include "host/WavReader.h"
// After windows.h (through Host.h), which it needs.
#include <mmsystem.h>
#include "tools/demo/DemoSignal.h"

namespace host {

namespace {

using tamrisk::kControlSwitch;
using namespace tamrisk::protocol;

std::atomic<bool> gInterrupted{false};

BOOL WINAPI onConsoleBreak(DWORD) {
    gInterrupted = true;
    return TRUE;
}

int32_t readInt(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t v = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

double readDouble(const std::vector<uint8_t>& bytes, size_t offset) {
    double v = 0.0;
    if (offset + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 8);
    return v;
}

std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t capacity) {
    std::string s;
    for (size_t i = offset; i < offset + capacity && i < bytes.size() && bytes[i]; ++i)
        s += static_cast<char>(bytes[i]);
    return s;
}

std::string folded(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The parameters as the effect reports them, in host terms.
void printParameters(EffectProxy& fx, const std::vector<HostParameter>& params) {
    for (const HostParameter& p : params) {
        uint8_t value[8] = {};
        if (!fx.getParameter(p.index, value)) {
            std::printf("  %-12s (not answered)\n", quoted(p.name).c_str());
            continue;
        }
        if (p.valueSize == 8) {
            double d;
            std::memcpy(&d, value, 8);
            std::printf("  %-12s %g\n", quoted(p.name).c_str(), d);
        } else {
            int32_t v;
            std::memcpy(&v, value, 4);
            std::string shown = std::to_string(v);
            if (p.controlKind == kControlSwitch) shown = v == 1 ? p.onText : v == 0 ? p.offText : shown;
            std::printf("  %-12s %s\n", quoted(p.name).c_str(), shown.c_str());
        }
    }
    double ranges[6] = {};
    if (fx.getParameter(kParamAxisRanges, ranges))
        std::printf("  %-12s time %g ... %g s, frequency %g ... %g Hz, level %g ... %g dB\n",
                    "axis ranges", ranges[0], ranges[1], ranges[2], ranges[3], ranges[4], ranges[5]);
}

struct Scheduled {
    double atSeconds;
    int32_t index;
    std::vector<uint8_t> value;
    std::string text;
};

}  // namespace

std::vector<HostParameter> registeredParameters(const HostSubstitute& hostSide) {
    std::vector<HostParameter> out;
    for (const Request& r : hostSide.requestsWithCode(kRequestParameterRegistration)) {
        if (r.record.size() < 300) continue;
        HostParameter p;
        p.name = textAt(r.record, 0, 280);
        p.controlKind = readInt(r.record, 284);
        p.valueSize = readInt(r.record, 288);
        p.index = readInt(r.record, 292);
        const int32_t kind = readInt(r.valueDescriptor, 0);
        if (kind == 1) {
            p.upper = readDouble(r.valueDescriptor, 16);
            p.lower = readDouble(r.valueDescriptor, 24);
        } else if (kind == 4) {
            p.onText = textAt(r.valueDescriptor, 8, 280);
            p.offText = textAt(r.valueDescriptor, 288, 280);
        } else if (kind == 2) {
            for (size_t i = 0; i < r.listEntries.size() && i < r.listValues.size(); ++i)
                p.choices.emplace_back(textAt(r.listEntries[i], 0, 280), r.listValues[i]);
        }
        out.push_back(std::move(p));
    }
    return out;
}

bool resolveSetting(const std::vector<HostParameter>& params, const ParamSetting& setting,
                    int32_t& index, std::vector<uint8_t>& value, std::string& error) {
    const HostParameter* found = nullptr;
    for (const HostParameter& p : params)
        if (folded(p.name) == folded(setting.name)) found = &p;
    if (!found) {
        error = "no parameter named " + quoted(setting.name) + "; the plug-in has";
        for (const HostParameter& p : params) error += " " + quoted(p.name);
        return false;
    }
    index = found->index;
    const std::string text = setting.value;
    const std::string bad = "parameter " + quoted(found->name) + " cannot take " + quoted(text);
    if (!found->choices.empty()) {
        std::string list;
        for (const auto& choice : found->choices) {
            if (folded(choice.first) == folded(text)) {
                value.resize(4);
                std::memcpy(value.data(), &choice.second, 4);
                return true;
            }
            list += " " + choice.first;
        }
        error = bad + "; it is one of" + list;
        return false;
    }
    if (found->controlKind == kControlSwitch || !found->onText.empty()) {
        int32_t v = -1;
        if (folded(text) == folded(found->onText) || text == "1") v = 1;
        if (folded(text) == folded(found->offText) || text == "0") v = 0;
        if (v < 0) {
            error = bad + "; it is " + found->onText + " or " + found->offText;
            return false;
        }
        value.resize(4);
        std::memcpy(value.data(), &v, 4);
        return true;
    }
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(d) || d < found->lower || d > found->upper) {
        char range[96];
        std::snprintf(range, sizeof range, "; it is a number from %g to %g", found->lower, found->upper);
        error = bad + range;
        return false;
    }
    if (found->valueSize == 4) {
        const auto v = static_cast<int32_t>(d);
        value.resize(4);
        std::memcpy(value.data(), &v, 4);
    } else {
        value.resize(8);
        std::memcpy(value.data(), &d, 8);
    }
    return true;
}

int runPlayer(const PlayerOptions& options) {
    // The input first: a bad file should not cost a plug-in start. A file
    // is read block by block while it plays; only the demo signal, ten
    // seconds long, is made whole.
    WavStream stream;
    std::vector<double> demoSamples;
    int sampleRate = 0;
    int64_t knownFrames = -1;
    std::string inputText, inputName;
    if (options.input.empty()) {
        sampleRate = options.demoRate;
        demoSamples = demo::demoSignal(sampleRate);
        knownFrames = static_cast<int64_t>(demoSamples.size());
        inputName = "the demo signal";
        inputText = "demo signal (1 kHz at -20 dBFS, sweep 50 Hz - 16 kHz at -10 dBFS from 5 s, "
                    "noise at -70 dBFS)";
    } else {
        std::string error;
        if (!stream.open(options.input, options.channel, error)) {
            std::fprintf(stderr, "tamrisk-host: %s\n", error.c_str());
            return kExitInput;
        }
        sampleRate = stream.sampleRate();
        knownFrames = stream.declaredFrames();
        inputName = options.input == "-" ? "standard input" : "'" + options.input + "'";
        char text[160];
        std::snprintf(text, sizeof text, ": %d channel(s), %d-bit %s", stream.channels(), stream.bitsPerSample(),
                      stream.isFloat() ? "float" : "PCM");
        inputText = (options.input == "-" ? std::string("standard input") : options.input) + text;
        if (stream.channels() > 1)
            inputText += options.channel ? ", channel " + std::to_string(options.channel)
                                         : std::string(", mixed to mono");
    }
    if (knownFrames == 0) {
        std::fprintf(stderr, "tamrisk-host: %s holds no audio samples\n", inputName.c_str());
        return kExitInput;
    }
    size_t demoPos = 0;
    // Fills up to n samples (full scale 1); 0 at the end.
    const auto readInput = [&](double* to, size_t n) -> size_t {
        if (options.input.empty()) {
            const size_t got = std::min(n, demoSamples.size() - demoPos);
            std::copy(demoSamples.begin() + static_cast<ptrdiff_t>(demoPos),
                      demoSamples.begin() + static_cast<ptrdiff_t>(demoPos + got), to);
            demoPos += got;
            return got;
        }
        size_t total = 0;
        while (total < n) {
            const size_t got = stream.read(to + total, n - total);
            if (got == 0) break;
            total += got;
        }
        return total;
    };

    PluginLibrary library;
    if (!library.load(options.pluginPath)) {
        std::fprintf(stderr, "tamrisk-host: %s\n", library.error().c_str());
        return kExitPlugin;
    }
    HostSubstitute hostSide;
    HostAnswers answers;
    answers.blockSize = options.blockSize;
    answers.sampleRate = sampleRate;
    answers.sampleFormat = options.sampleFormat;
    hostSide.setAnswers(answers);
    const double fullScale = options.sampleFormat == kSampleFormat32Bit ? 2147483392.0 : 32768.0;

    char name[13] = {};
    int32_t seventyFive = 0;
    library.defProps(name, &seventyFive, nullptr);
    void* effect = library.loadEffect(HostSubstitute::callback(), 0, nullptr);
    if (!effect) {
        std::fprintf(stderr, "tamrisk-host: LoadEffect of '%s' returned no effect\n",
                     options.pluginPath.c_str());
        return kExitPlugin;
    }
    EffectProxy fx(effect);
    fx.registerParameters();
    const std::vector<HostParameter> params = registeredParameters(hostSide);

    std::vector<Scheduled> during;
    for (const ParamSetting& s : options.settings) {
        Scheduled item{s.atSeconds, 0, {}, s.name + "=" + s.value};
        std::string error;
        if (!resolveSetting(params, s, item.index, item.value, error)) {
            std::fprintf(stderr, "tamrisk-host: %s\n", error.c_str());
            library.unloadEffect(effect);
            return kExitUsage;
        }
        if (s.atSeconds < 0)
            fx.setParameter(item.index, item.value.data());
        else
            during.push_back(std::move(item));
    }
    std::stable_sort(during.begin(), during.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.atSeconds < b.atSeconds; });

    const int32_t block = options.blockSize;
    // Samples to play: the whole input, or --seconds of it; -1 while the
    // input's length is unknown (a stream).
    int64_t limit = knownFrames;
    if (options.seconds >= 0) {
        const int64_t asked = static_cast<int64_t>(options.seconds * sampleRate);
        limit = limit < 0 ? asked : std::min(limit, asked);
    }

    std::printf("plug-in: \"%s\" (%d) from %s\n", name, seventyFive, options.pluginPath.c_str());
    if (limit >= 0)
        std::printf("input: %s, %d Hz, %.3f s\n", inputText.c_str(), sampleRate,
                    static_cast<double>(limit) / sampleRate);
    else
        std::printf("input: %s, %d Hz, length not declared (read to the end)\n", inputText.c_str(), sampleRate);
    std::printf("host: block %d, %s sample format (full scale %.0f), %s\n", block,
                options.sampleFormat == kSampleFormat32Bit ? "32-bit" : "16-bit", fullScale,
                options.offline ? "offline (as fast as possible)" : "real time");
    std::fflush(stdout);

    HWND dialog = static_cast<HWND>(fx.getWindow());
    if (dialog && options.showDialog) ShowWindow(dialog, SW_SHOW);
    gInterrupted = false;
    SetConsoleCtrlHandler(onConsoleBreak, TRUE);
    timeBeginPeriod(1);
    fx.start();

    // The audio thread's results.
    const double deadline = static_cast<double>(block) / sampleRate;
    TimingHistogram timing(deadline);
    size_t processed = 0, mismatchedBlocks = 0, firstMismatch = 0;
    int64_t inputSamples = 0;
    size_t spectra = 0, sinceReset = 0;
    int32_t lastFftLength = 0;
    const auto noticesOfFftLength = [&hostSide] {
        size_t n = 0;
        for (const Request& r : hostSide.requestsWithCode(kRequestParameterChanged)) n += r.a == kParamFftLength;
        return n;
    };
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    std::thread audioThread([&] {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        std::vector<double> out(block), in(block);
        PinBuffer input{}, output{};
        PinBuffer* ins[1] = {&input};
        PinBuffer* outs[1] = {&output};
        int32_t fftLength = 0;
        fx.getParameter(kParamFftLength, &fftLength);
        size_t next = 0;
        const int64_t t0 = qpcNow();
        for (size_t b = 0; !gInterrupted; ++b) {
            // The next block from the input, outside the timed call; hosts
            // deliver whole blocks, so the last one is padded with silence.
            size_t want = static_cast<size_t>(block);
            if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(want, limit - inputSamples));
            const size_t got = want > 0 ? readInput(in.data(), want) : 0;
            if (got == 0) break;
            for (size_t i = 0; i < got; ++i) in[i] *= fullScale;
            std::fill(in.begin() + static_cast<ptrdiff_t>(got), in.end(), 0.0);
            inputSamples += static_cast<int64_t>(got);

            const double position = static_cast<double>(b) * block / sampleRate;
            if (!options.offline) {
                for (;;) {
                    const double ahead = position - qpcSeconds(qpcNow() - t0);
                    if (ahead <= 0) break;
                    Sleep(ahead > 0.002 ? static_cast<DWORD>(ahead * 1000) - 1 : 0);
                }
            }
            // Changes between blocks, as a host applies automation.
            while (next < during.size() && during[next].atSeconds <= position) {
                const size_t before = noticesOfFftLength();
                fx.setParameter(during[next].index, during[next].value.data());
                if (noticesOfFftLength() != before) {
                    // A new FFT length restarts the framing.
                    spectra += sinceReset / std::max(fftLength, 1);
                    sinceReset = 0;
                    fx.getParameter(kParamFftLength, &fftLength);
                }
                ++next;
            }
            input.samples = in.data();
            input.count = block;
            output.samples = out.data();
            output.count = block;
            const int64_t s = qpcNow();
            fx.processBlock(ins, outs);
            timing.add(qpcSeconds(qpcNow() - s));
            if (std::memcmp(out.data(), in.data(), sizeof(double) * block) != 0) {
                if (!mismatchedBlocks) firstMismatch = b;
                ++mismatchedBlocks;
            }
            sinceReset += block;
            ++processed;
        }
        spectra += sinceReset / std::max(fftLength, 1);
        lastFftLength = fftLength;
        SetEvent(finished);
    });

    // The dialog and its timer live on this thread.
    for (;;) {
        const DWORD w = MsgWaitForMultipleObjects(1, &finished, FALSE, INFINITE, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    audioThread.join();
    CloseHandle(finished);
    fx.stop();
    pumpMessages(50);
    timeEndPeriod(1);
    const bool interrupted = gInterrupted;

    const TimingSummary summary = timing.summary();
    const size_t fed = processed * block;
    const size_t fromInput = static_cast<size_t>(inputSamples);

    std::printf("\nblocks processed: %zu%s\n", processed, interrupted ? " (interrupted)" : "");
    std::printf("samples processed: %zu (%zu from the input, %zu of padding)\n", fed, fromInput,
                fed > fromInput ? fed - fromInput : size_t{0});
    if (mismatchedBlocks)
        std::printf("pass-through: FAILED, %zu block(s) differ from their input (first: block %zu)\n",
                    mismatchedBlocks, firstMismatch);
    else
        std::printf("pass-through: bit for bit over all %zu samples\n", fed);
    std::printf("spectra: %zu (computed from the samples and the FFT length; the plug-in does not "
                "report them)\n", spectra);
    std::printf("parameters, as the plug-in reports them:\n");
    printParameters(fx, params);
    std::printf("processBlock: median %s, 99.9%% %s, max %s; deadline %s; over the deadline: %zu of %zu\n",
                formatMicros(summary.median).c_str(), formatMicros(summary.p999).c_str(),
                formatMicros(summary.max).c_str(), formatMicros(deadline).c_str(),
                summary.overDeadline, summary.count);
    std::printf("host notices received: %zu\n", hostSide.requestsWithCode(kRequestParameterChanged).size());

    library.unloadEffect(effect);
    std::printf("unloaded cleanly\n");
    std::fflush(stdout);

    // What the input did not say when it was opened, by the same rules as
    // tamrisk-render.
    for (const std::string& w : stream.warnings()) std::fprintf(stderr, "tamrisk-host: warning: %s\n", w.c_str());
    if (!interrupted && inputSamples == 0) {
        std::fprintf(stderr, "tamrisk-host: %s holds no audio samples\n", inputName.c_str());
        return kExitInput;
    }
    if (!interrupted && spectra == 0 && inputSamples < lastFftLength)
        std::fprintf(stderr,
                     "tamrisk-host: warning: %s holds %.3f s (%lld samples), less than one analysis frame of %d "
                     "samples: no spectrum to show\n",
                     inputName.c_str(), static_cast<double>(inputSamples) / sampleRate,
                     static_cast<long long>(inputSamples), lastFftLength);
    if (interrupted) {
        std::fprintf(stderr, "tamrisk-host: interrupted\n");
        return kExitInterrupted;
    }
    return mismatchedBlocks ? kExitPassThrough : kExitOk;
}

}  // namespace host
