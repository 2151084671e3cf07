/*
 * Plays a WAV input or a built-in demo signal through a loaded effect and reports how it went.
 * runPlayer opens the input, prepares the plug-in and its settings, plays the blocks and prints
 * the summary, stopping at the first stage that fails. During play an audio thread reads, scales,
 * paces and processes the blocks, while the calling thread pumps messages for the dialog and draws
 * the progress line. The two share an atomic sample counter, an atomic interrupt flag and an
 * event; the remaining results are read after the thread is joined. Parameters are known from the
 * registration requests the host substitute recorded, so registration has to come before any
 * setting is resolved.
 */
#include "hostkit/Player.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "analysis/ParamTable.h"
#include "hostkit/Stats.h"
#include "hostkit/WavReader.h"
// After windows.h (through Host.h), which it needs.
#include <mmsystem.h>
#include "demo/DemoSignal.h"

namespace host {

namespace {

using tamrisk::kControlSwitch;
using namespace tamrisk::protocol;

// Set on the thread Windows starts for console events and polled by the audio loop, hence atomic.
// run() clears it before each playing.
std::atomic<bool> gInterrupted{false};

// Returning TRUE marks the event as handled, so Ctrl+C does not end the process at once and the
// run can still stop the effect, unload it and print its summary.
BOOL WINAPI onConsoleBreak(DWORD) {
    gInterrupted = true;
    return TRUE;
}

// How far the playing has got, on one line of the console it runs in (none
// when standard error is a file or a pipe). Written by the thread that owns
// the dialog, never by the audio thread.
class ProgressLine {
public:
    // GetConsoleMode fails on a handle that is not a console, which is how a redirected standard
    // error turns the line off. A total of zero or less means the length is unknown, and show()
    // then leaves out the total and the percentage.
    ProgressLine(int sampleRate, int64_t total) : rate_(sampleRate), total_(total) {
        DWORD mode = 0;
        shown_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }
    void show(int64_t samples) {
        if (!shown_) return;
        char text[96];
        const double seconds = static_cast<double>(samples) / rate_;
        if (total_ > 0)
            std::snprintf(text, sizeof text, "playing: %.1f of %.1f s (%d%%)", seconds,
                          static_cast<double>(total_) / rate_, static_cast<int>(100.0 * samples / total_));
        else
            std::snprintf(text, sizeof text, "playing: %.1f s", seconds);
        // The text changes at most once per tenth of a second of audio or per whole percent, while
        // the caller may come here for each window message; equal text is not written again.
        if (text == last_) return;
        last_ = text;
        // Padded to the longest line so far: a shorter one leaves no tail.
        width_ = std::max(width_, last_.size());
        std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), text);
        std::fflush(stderr);
    }
    // Overwrites the line with as many blanks as were ever written and returns the cursor to its
    // start, so the report begins on a clean line. A second call does nothing, because width_ is
    // then zero.
    void clear() {
        if (!shown_ || width_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
        std::fflush(stderr);
        width_ = 0;
    }

private:
    bool shown_ = false;
    int rate_;
    int64_t total_;
    std::string last_;
    size_t width_ = 0;
};

// Gives 0 when the four bytes do not all lie inside the record, so an empty record reads as kind
// 0. The copy through memcpy works at any alignment.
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

// Stops at a zero byte, after `capacity` bytes or at the end of the record, whichever comes first,
// so a text field without a terminator does not run into the next one.
std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t capacity) {
    std::string s;
    for (size_t i = offset; i < offset + capacity && i < bytes.size() && bytes[i]; ++i)
        s += static_cast<char>(bytes[i]);
    return s;
}

// The form in which names and choices are compared: trailing blanks dropped, letters in lower
// case, so "Gain  " matches "gain". Leading blanks still count. The cast to unsigned char is
// needed because tolower is undefined for negative char values.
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
        // Eight bytes hold either kind of value, a double or a 32-bit integer; valueSize decides
        // below how they are read.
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
            // A switch shows its own words for 1 and 0; another value stays a number, so an
            // unexpected state remains visible.
            if (p.controlKind == kControlSwitch) shown = v == 1 ? p.onText : v == 0 ? p.offText : shown;
            std::printf("  %-12s %s\n", quoted(p.name).c_str(), shown.c_str());
        }
    }
    // Asked for by its fixed index and not through the registered list; the line is left out when
    // the effect does not answer.
    double ranges[6] = {};
    if (fx.getParameter(kParamAxisRanges, ranges))
        std::printf("  %-12s time %g ... %g s, frequency %g ... %g Hz, level %g ... %g dB\n",
                    "axis ranges", ranges[0], ranges[1], ranges[2], ranges[3], ranges[4], ranges[5]);
}

// A setting already resolved to an index and to the 4 or 8 raw bytes setParameter is given, so the
// audio thread has no text to parse.
struct Scheduled {
    double atSeconds;
    int32_t index;
    std::vector<uint8_t> value;
    std::string text;
};

}  // namespace

// Rebuilds the parameter list from the recorded registration requests, in the order they arrived.
// Call it after registerParameters() and with recording on, or the list comes back empty.
std::vector<HostParameter> registeredParameters(const HostSubstitute& hostSide) {
    std::vector<HostParameter> out;
    for (const Request& r : hostSide.requestsWithCode(kRequestParameterRegistration)) {
        // The fixed offsets read below all lie within 300 bytes; a shorter record is skipped as a
        // whole.
        if (r.record.size() < 300) continue;
        HostParameter p;
        p.name = textAt(r.record, 0, 280);
        p.controlKind = readInt(r.record, 284);
        p.valueSize = readInt(r.record, 288);
        p.index = readInt(r.record, 292);
        // The first integer of the value descriptor selects its layout: 1 is a numeric range, with
        // the upper bound stored before the lower, 4 a pair of switch texts, 2 a list. With
        // another kind the parameter keeps its default bounds and empty texts.
        const int32_t kind = readInt(r.valueDescriptor, 0);
        if (kind == 1) {
            p.upper = readDouble(r.valueDescriptor, 16);
            p.lower = readDouble(r.valueDescriptor, 24);
        } else if (kind == 4) {
            p.onText = textAt(r.valueDescriptor, 8, 280);
            p.offText = textAt(r.valueDescriptor, 288, 280);
        } else if (kind == 2) {
            // Entry i belongs to value i; the loop ends with the shorter of the two, so no entry
            // goes without its value.
            for (size_t i = 0; i < r.listEntries.size() && i < r.listValues.size(); ++i)
                p.choices.emplace_back(textAt(r.listEntries[i], 0, 280), r.listValues[i]);
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Turns a name and a text into an index and the bytes for setParameter, trying a list first, then
// a switch, then a number. On false, `error` names what would have been accepted; `index` may
// already be set by then, so use the outputs only on true.
bool resolveSetting(const std::vector<HostParameter>& params, const ParamSetting& setting,
                    int32_t& index, std::vector<uint8_t>& value, std::string& error) {
    const HostParameter* found = nullptr;
    // The search runs on after a match, so of two names that fold alike the later one is taken.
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
    // The bytes stored are the value registered with the choice, not its position in the list. The
    // names gathered on the way are needed only if none matches.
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
    // Having an "on" text is enough to be treated as a switch, whatever the control kind says.
    if (found->controlKind == kControlSwitch || !found->onText.empty()) {
        // -1 stands for no match. The parameter's own words and the digits 1 and 0 are both
        // accepted.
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
    // Each test catches something the others miss: strtod accepts an empty text without leaving a
    // rest, "12dB" leaves "dB" at `end`, and NaN would pass both range comparisons because they
    // are false for it.
    if (text.empty() || *end || !std::isfinite(d) || d < found->lower || d > found->upper) {
        char range[96];
        std::snprintf(range, sizeof range, "; it is a number from %g to %g", found->lower, found->upper);
        error = bad + range;
        return false;
    }
    if (found->valueSize == 4) {
        // The fraction is cut off, not rounded: 2.9 is sent as 2.
        const auto v = static_cast<int32_t>(d);
        value.resize(4);
        std::memcpy(value.data(), &v, 4);
    } else {
        value.resize(8);
        std::memcpy(value.data(), &d, 8);
    }
    return true;
}

namespace {

// What plays: a file (or standard input) read block by block, or the demo
// signal, ten seconds long, made whole.
struct PlayerInput {
    WavStream stream;
    std::vector<double> demoSamples;
    size_t demoPos = 0;
    bool demo = false;
    int sampleRate = 0;
    int64_t knownFrames = -1;  // -1: not declared (a stream)
    std::string text, name;

    // Fills up to n samples (full scale 1); 0 at the end.
    size_t read(double* to, size_t n) {
        if (demo) {
            // At the end of the signal nothing remains, so this gives 0 and the caller stops.
            const size_t got = std::min(n, demoSamples.size() - demoPos);
            std::copy(demoSamples.begin() + static_cast<ptrdiff_t>(demoPos),
                      demoSamples.begin() + static_cast<ptrdiff_t>(demoPos + got), to);
            demoPos += got;
            return got;
        }
        size_t total = 0;
        // One read may bring fewer samples than asked for. Repeating it until the block is full or
        // a read gives 0 means that a short block marks the end of the input.
        while (total < n) {
            const size_t got = stream.read(to + total, n - total);
            if (got == 0) break;
            total += got;
        }
        return total;
    }
};

// The input first: a bad file should not cost a plug-in start. kExitOk or
// the exit code of the failure, reported.
int openInput(const PlayerOptions& options, PlayerInput& input) {
    if (options.input.empty()) {
        input.demo = true;
        input.sampleRate = options.demoRate;
        input.demoSamples = demo::demoSignal(input.sampleRate);
        input.knownFrames = static_cast<int64_t>(input.demoSamples.size());
        input.name = "the demo signal";
        input.text = "demo signal (1 kHz at -20 dBFS, sweep 50 Hz - 16 kHz at -10 dBFS from 5 s, "
                     "noise at -70 dBFS)";
    } else {
        std::string error;
        WavStream& stream = input.stream;
        if (!stream.open(options.input, options.channel, error)) {
            std::fprintf(stderr, "tamrisk-host: %s\n", error.c_str());
            return kExitInput;
        }
        input.sampleRate = stream.sampleRate();
        input.knownFrames = stream.declaredFrames();
        input.name = options.input == "-" ? "standard input" : "'" + options.input + "'";
        char text[160];
        std::snprintf(text, sizeof text, ": %d channel(s), %d-bit %s", stream.channels(), stream.bitsPerSample(),
                      stream.isFloat() ? "float" : "PCM");
        input.text = (options.input == "-" ? std::string("standard input") : options.input) + text;
        if (stream.channels() > 1)
            input.text += options.channel ? ", channel " + std::to_string(options.channel)
                                          : std::string(", mixed to mono");
    }
    // Only a declared length of 0 is refused here. An undeclared length is -1 and passes; if such
    // a stream turns out empty, report() finds that after the run.
    if (input.knownFrames == 0) {
        std::fprintf(stderr, "tamrisk-host: %s holds no audio samples\n", input.name.c_str());
        return kExitInput;
    }
    return kExitOk;
}

// The loaded plug-in, its effect and what the run will do to it.
struct PlayerSession {
    // The effect is a bare pointer with no destructor behind it: once made, it is released through
    // library.unloadEffect, by prepare() when a setting is refused and otherwise by report().
    PluginLibrary library;
    void* effect = nullptr;
    std::vector<HostParameter> params;
    std::vector<Scheduled> during;  // settings for later in the run, in order
    // The factor from full scale 1 to the range the effect is fed: with 16-bit format a sample of
    // 0.5 becomes 16384.
    double fullScale = 0.0;
    // Samples to play: the whole input, or --seconds of it; -1 while the
    // input's length is unknown (a stream).
    int64_t limit = -1;
};

// Loads the plug-in, makes its effect with the host's answers, applies the
// settings for the start and schedules the others, and says what will
// play. kExitOk or the exit code of the failure, reported.
int prepare(const PlayerOptions& options, const PlayerInput& input, HostSubstitute& hostSide,
            PlayerSession& session) {
    PluginLibrary& library = session.library;
    if (!library.load(options.pluginPath)) {
        std::fprintf(stderr, "tamrisk-host: %s\n", library.error().c_str());
        return kExitPlugin;
    }
    HostAnswers answers;
    answers.blockSize = options.blockSize;
    answers.sampleRate = input.sampleRate;
    answers.sampleFormat = options.sampleFormat;
    // The answers have to be in place before loadEffect, which hands the effect the callback and
    // so lets it start asking.
    hostSide.setAnswers(answers);
    session.fullScale = options.sampleFormat == kSampleFormat32Bit ? 2147483392.0 : 32768.0;

    char name[13] = {};
    int32_t seventyFive = 0;
    library.defProps(name, &seventyFive, nullptr);
    session.effect = library.loadEffect(HostSubstitute::callback(), 0, nullptr);
    if (!session.effect) {
        std::fprintf(stderr, "tamrisk-host: LoadEffect of '%s' returned no effect\n",
                     options.pluginPath.c_str());
        return kExitPlugin;
    }
    EffectProxy fx(session.effect);
    // This makes the effect send its registrations, which hostSide records; the next line reads
    // them back, so the two cannot change places.
    fx.registerParameters();
    session.params = registeredParameters(hostSide);

    for (const ParamSetting& s : options.settings) {
        Scheduled item{s.atSeconds, 0, {}, s.name + "=" + s.value};
        std::string error;
        if (!resolveSetting(session.params, s, item.index, item.value, error)) {
            std::fprintf(stderr, "tamrisk-host: %s\n", error.c_str());
            // runPlayer returns without calling report() after a failure, so the effect has to be
            // unloaded here.
            library.unloadEffect(session.effect);
            return kExitUsage;
        }
        // A negative time means before the start: the setting is applied at once, in the order
        // given. Time 0 goes into the schedule and takes effect just before the first block.
        if (s.atSeconds < 0)
            fx.setParameter(item.index, item.value.data());
        else
            session.during.push_back(std::move(item));
    }
    // run() walks the list once from the front, so it must be in time order. The stable sort keeps
    // settings for the same moment in the order given, and the last one given wins.
    std::stable_sort(session.during.begin(), session.during.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.atSeconds < b.atSeconds; });

    session.limit = input.knownFrames;
    if (options.seconds >= 0) {
        // 1.5 s at 48000 Hz gives 72000 samples. A known length caps this; with an unknown one the
        // request alone is the limit.
        const int64_t asked = static_cast<int64_t>(options.seconds * input.sampleRate);
        session.limit = session.limit < 0 ? asked : std::min(session.limit, asked);
    }

    std::printf("plug-in: \"%s\" (%d) from %s\n", name, seventyFive, options.pluginPath.c_str());
    if (session.limit >= 0)
        std::printf("input: %s, %d Hz, %.3f s\n", input.text.c_str(), input.sampleRate,
                    static_cast<double>(session.limit) / input.sampleRate);
    else
        std::printf("input: %s, %d Hz, length not declared (read to the end)\n", input.text.c_str(),
                    input.sampleRate);
    std::printf("host: block %d, %s sample format (full scale %.0f), %s\n", options.blockSize,
                options.sampleFormat == kSampleFormat32Bit ? "32-bit" : "16-bit", session.fullScale,
                options.offline ? "offline (as fast as possible)" : "real time");
    std::fflush(stdout);
    return kExitOk;
}

// What the audio thread found.
struct PlayerRun {
    TimingSummary timing;
    size_t processed = 0, mismatchedBlocks = 0, firstMismatch = 0;
    int64_t inputSamples = 0;
    size_t spectra = 0;
    int32_t lastFftLength = 0;
    bool interrupted = false;
};

// Plays the input through the effect on an audio thread, block by block,
// while this thread runs the dialog and its timer; until the input ends or
// the user interrupts.
PlayerRun run(const PlayerOptions& options, PlayerInput& source, HostSubstitute& hostSide,
              const PlayerSession& session) {
    EffectProxy fx(session.effect);
    const std::vector<Scheduled>& during = session.during;
    const int32_t block = options.blockSize;
    const int sampleRate = source.sampleRate;
    const int64_t limit = session.limit;
    const double fullScale = session.fullScale;

    HWND dialog = static_cast<HWND>(fx.getWindow());
    if (dialog && options.showDialog) ShowWindow(dialog, SW_SHOW);
    // Cleared before the handler is installed, so that a Ctrl+C arriving right after is not wiped
    // out.
    gInterrupted = false;
    SetConsoleCtrlHandler(onConsoleBreak, TRUE);
    // Asks for a 1 ms system timer, without which the Sleep calls that pace the blocks could
    // overshoot by many milliseconds. timeEndPeriod below is its required counterpart.
    timeBeginPeriod(1);
    fx.start();

    PlayerRun result;
    // The time one block lasts: 512 samples at 48000 Hz give about 10.67 ms.
    const double deadline = static_cast<double>(block) / sampleRate;
    TimingHistogram timing(deadline);
    size_t sinceReset = 0;
    // Counts the change notices for the FFT length so far; comparing the count before and after a
    // setParameter call shows whether that call caused one.
    const auto noticesOfFftLength = [&hostSide] {
        size_t n = 0;
        for (const Request& r : hostSide.requestsWithCode(kRequestParameterChanged)) n += r.a == kParamFftLength;
        return n;
    };
    // Manual reset and initially unset; the audio thread sets it as its last act to end the
    // message loop below.
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int64_t> played{0};  // input samples handed to the plug-in
    ProgressLine progress(sampleRate, limit);
    progress.show(0);

    std::thread audioThread([&] {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        std::vector<double> out(block), in(block);
        PinBuffer input{}, output{};
        PinBuffer* ins[1] = {&input};
        PinBuffer* outs[1] = {&output};
        // Stays 0 if the effect does not answer, which is why the divisions by it below use at
        // least 1.
        int32_t fftLength = 0;
        fx.getParameter(kParamFftLength, &fftLength);
        size_t next = 0;
        const int64_t t0 = qpcNow();
        // The flag is looked at once per block, so an interrupt lets the current block finish.
        for (size_t b = 0; !gInterrupted; ++b) {
            // The next block from the input, outside the timed call; hosts
            // deliver whole blocks, so the last one is padded with silence.
            size_t want = static_cast<size_t>(block);
            // With a limit of 1000 and blocks of 512 this asks for 512, then 488, then 0, which
            // ends the loop without another read.
            if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(want, limit - result.inputSamples));
            const size_t got = want > 0 ? source.read(in.data(), want) : 0;
            if (got == 0) break;
            for (size_t i = 0; i < got; ++i) in[i] *= fullScale;
            std::fill(in.begin() + static_cast<ptrdiff_t>(got), in.end(), 0.0);
            result.inputSamples += static_cast<int64_t>(got);

            const double position = static_cast<double>(b) * block / sampleRate;
            if (!options.offline) {
                for (;;) {
                    // Measured from the common start t0 and not from the previous block, so small
                    // delays do not add up; a late block goes out at once.
                    const double ahead = position - qpcSeconds(qpcNow() - t0);
                    if (ahead <= 0) break;
                    // Sleeps about a millisecond short of the goal and spends the last 2 ms
                    // yielding with Sleep(0), since a sleep may run over. 10.5 ms ahead gives a
                    // sleep of 9 ms.
                    Sleep(ahead > 0.002 ? static_cast<DWORD>(ahead * 1000) - 1 : 0);
                }
            }
            // Changes between blocks, as a host applies automation.
            while (next < during.size() && during[next].atSeconds <= position) {
                // A setting takes effect at the first block that starts at or after its time: 1.0
                // s, with 512 samples at 48000 Hz, means block 94, at about 1.003 s. One due after
                // the last block is not applied.
                const size_t before = noticesOfFftLength();
                fx.setParameter(during[next].index, during[next].value.data());
                if (noticesOfFftLength() != before) {
                    // A new FFT length restarts the framing.
                    result.spectra += sinceReset / std::max(fftLength, 1);
                    // The frames completed so far had to be counted with the old length before it
                    // is read anew. Ten blocks of 512 at length 2048 give 2 spectra, and the 1024
                    // samples left over are dropped.
                    sinceReset = 0;
                    fx.getParameter(kParamFftLength, &fftLength);
                }
                ++next;
            }
            input.samples = in.data();
            input.count = block;
            output.samples = out.data();
            output.count = block;
            // Only processBlock lies between the two clock readings; input, pacing and the
            // comparison are kept out of the timing.
            const int64_t s = qpcNow();
            fx.processBlock(ins, outs);
            timing.add(qpcSeconds(qpcNow() - s));
            // Compares bits, not values: a zero whose sign changed counts as a difference, and a
            // NaN passed on unchanged does not.
            if (std::memcmp(out.data(), in.data(), sizeof(double) * block) != 0) {
                if (!result.mismatchedBlocks) result.firstMismatch = b;
                ++result.mismatchedBlocks;
            }
            sinceReset += block;
            ++result.processed;
            // Relaxed order is enough, as the number is only displayed and guards no other data.
            played.store(result.inputSamples, std::memory_order_relaxed);
        }
        result.spectra += sinceReset / std::max(fftLength, 1);
        result.lastFftLength = fftLength;
        SetEvent(finished);
    });

    // The dialog and its timer live on this thread.
    for (;;) {
        // Wakes for the end of the audio thread, for a new message or after 200 ms, so the
        // progress line moves even when the dialog is idle.
        const DWORD w = MsgWaitForMultipleObjects(1, &finished, FALSE, 200, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        progress.show(played.load(std::memory_order_relaxed));
        if (w == WAIT_TIMEOUT) continue;
        MSG msg;
        // The queue has to be emptied here: the wait reacts to newly arrived input, so messages
        // left behind would not wake it.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // After this the results can be read without locks, the event has no user left, and stop()
    // cannot overlap a processBlock call.
    audioThread.join();
    CloseHandle(finished);
    progress.show(played.load());
    progress.clear();
    fx.stop();
    pumpMessages(50);
    timeEndPeriod(1);
    result.interrupted = gInterrupted;
    result.timing = timing.summary();
    return result;
}

// The summary, the unload, and the exit code.
int report(const PlayerOptions& options, const PlayerInput& input, const HostSubstitute& hostSide,
           PlayerSession& session, const PlayerRun& r) {
    EffectProxy fx(session.effect);
    const int32_t block = options.blockSize;
    const double deadline = static_cast<double>(block) / input.sampleRate;
    const TimingSummary& summary = r.timing;
    const bool interrupted = r.interrupted;
    // Counts whole blocks: 1200 input samples in blocks of 512 make 3 blocks, 1536 samples, 336 of
    // them padding.
    const size_t fed = r.processed * block;
    const size_t fromInput = static_cast<size_t>(r.inputSamples);

    std::printf("\nblocks processed: %zu%s\n", r.processed, interrupted ? " (interrupted)" : "");
    std::printf("samples processed: %zu (%zu from the input, %zu of padding)\n", fed, fromInput,
                fed > fromInput ? fed - fromInput : size_t{0});
    if (r.mismatchedBlocks)
        std::printf("pass-through: FAILED, %zu block(s) differ from their input (first: block %zu)\n",
                    r.mismatchedBlocks, r.firstMismatch);
    else
        std::printf("pass-through: bit for bit over all %zu samples\n", fed);
    std::printf("spectra: %zu (computed from the samples and the FFT length; the plug-in does not "
                "report them)\n", r.spectra);
    std::printf("parameters, as the plug-in reports them:\n");
    // Asks the effect for its current values, so it must come before the unload.
    printParameters(fx, session.params);
    std::printf("processBlock: median %s, 99.9%% %s, max %s; deadline %s; over the deadline: %zu of %zu\n",
                formatMicros(summary.median).c_str(), formatMicros(summary.p999).c_str(),
                formatMicros(summary.max).c_str(), formatMicros(deadline).c_str(),
                summary.overDeadline, summary.count);
    std::printf("host notices received: %zu\n", hostSide.requestsWithCode(kRequestParameterChanged).size());

    // From here on neither fx nor session.effect may be used; what follows works on the recorded
    // results alone.
    session.library.unloadEffect(session.effect);
    std::printf("unloaded cleanly\n");
    std::fflush(stdout);

    // What the input did not say when it was opened, by the same rules as
    // tamrisk-render.
    for (const std::string& w : input.stream.warnings()) std::fprintf(stderr, "tamrisk-host: warning: %s\n", w.c_str());
    if (!interrupted && r.inputSamples == 0) {
        std::fprintf(stderr, "tamrisk-host: %s holds no audio samples\n", input.name.c_str());
        return kExitInput;
    }
    // Both conditions matter because padding counts towards a frame: 1800 samples in blocks of 512
    // are fed as 2048, enough for one spectrum at that length, so no warning appears.
    if (!interrupted && r.spectra == 0 && r.inputSamples < r.lastFftLength)
        std::fprintf(stderr,
                     "tamrisk-host: warning: %s holds %.3f s (%lld samples), less than one analysis frame of %d "
                     "samples: no spectrum to show\n",
                     input.name.c_str(), static_cast<double>(r.inputSamples) / input.sampleRate,
                     static_cast<long long>(r.inputSamples), r.lastFftLength);
    // Tested before the pass-through result, so an interrupted run returns its own code even if
    // blocks differed.
    if (interrupted) {
        std::fprintf(stderr, "tamrisk-host: interrupted\n");
        return kExitInterrupted;
    }
    return r.mismatchedBlocks ? kExitPassThrough : kExitOk;
}

}  // namespace

// hostSide is declared before session and therefore outlives it, so the callback's target is still
// there while the library goes away. The input is opened before either of them exists.
int runPlayer(const PlayerOptions& options) {
    PlayerInput input;
    int code = openInput(options, input);
    if (code != kExitOk) return code;
    HostSubstitute hostSide;
    PlayerSession session;
    code = prepare(options, input, hostSide, session);
    if (code != kExitOk) return code;
    const PlayerRun r = run(options, input, hostSide, session);
    return report(options, input, hostSide, session, r);
}

}  // namespace host
