// Shared by the end-to-end tests of tamrisk-render: a scratch directory per
// test, audio files made with libsndfile (or sox and ffmpeg), the tool run
// through the shell with its exit code, output and peak memory.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stb/stb_image.h>
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rendertest {

const double kPi = 3.14159265358979323846;
// The tool of this build; TAMRISK_RENDER names another (an older build, to
// see a test fail where it should).
inline const std::string kTool = std::getenv("TAMRISK_RENDER") ? std::getenv("TAMRISK_RENDER") : TAMRISK_RENDER_PATH;

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A number field of the JSON summary (the first with that name).
inline double jsonNumber(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\": ");
    EXPECT_NE(at, std::string::npos) << name << " in " << json;
    if (at == std::string::npos) return NAN;
    return std::strtod(json.c_str() + at + name.size() + 4, nullptr);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// A fixture with a scratch directory of its own, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/render_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        for (const std::string& m : mounts_) umount2(m);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static void umount2(const std::string& m) {
        const std::string cmd = "umount '" + m + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            // Already gone.
        }
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell command line in the scratch directory; standard output
    // and standard error are captured unless the command redirects them.
    ToolRun sh(const std::string& command) {
        // Beside the scratch directory, so that listings of it show only
        // what the tool left.
        const std::string out = dir_ + ".stdout", err = dir_ + ".stderr";
        const std::string script = dir_ + ".sh";
        std::ofstream(script) << "cd '" << dir_ << "' || exit 99\n{\n" << command << "\n} >'" << out << "' 2>'" << err << "'\n";
        const int status = std::system(("bash '" + script + "'").c_str());
        ToolRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        std::remove(out.c_str());
        std::remove(err.c_str());
        std::remove(script.c_str());
        return r;
    }
    // The tool with arguments; a run that takes more than two minutes is a
    // hang (timeout's exit code 124).
    ToolRun tool(const std::string& args) { return sh("timeout 120 " + kTool + " " + args); }

    // Skips the test unless every one of the space-separated programs is
    // installed (tools/setup.sh installs them).
    void requirePrograms(const std::string& programs) {
        std::string missing;
        size_t from = 0;
        while (from < programs.size()) {
            size_t to = programs.find(' ', from);
            if (to == std::string::npos) to = programs.size();
            const std::string name = programs.substr(from, to - from);
            if (!name.empty() && std::system(("command -v '" + name + "' >/dev/null").c_str()) != 0)
                missing += " " + name;
            from = to + 1;
        }
        if (!missing.empty()) GTEST_SKIP() << "needed to make the inputs (tools/setup.sh installs them):" << missing;
    }
    // Runs a command that makes an input; the test stops if it fails.
    void make(const std::string& command) {
        const ToolRun r = sh(command);
        ASSERT_EQ(r.code, 0) << command << ": " << r.err;
    }

    // Peak resident memory of a command line and what it started (kilobytes:
    // the kernel counts the largest of the shell and the children it waited
    // for), and its exit code.
    long peakKilobytes(const std::string& command, int& code) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return usage.ru_maxrss;
    }

    // Mounts a tmpfs of `kilobytes` at a new directory; empty when this
    // process may not mount.
    std::string smallFilesystem(const std::string& name, int kilobytes) {
        const std::string at = path(name);
        std::filesystem::create_directory(at);
        const std::string cmd = "mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" + at + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return "";
        mounts_.push_back(at);
        return at;
    }

    // A character device to write to: as root a node of its own in the
    // scratch directory (a tool that replaced it would otherwise replace
    // the system's /dev/null); otherwise the system's, which a process
    // without privileges cannot replace. Empty when neither is safe.
    std::string deviceNode(const std::string& name, unsigned major, unsigned minor) {
        if (geteuid() != 0) return "/dev/" + name;
        const std::string at = path(name);
        if (mknod(at.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return "";
        const int fd = open(at.c_str(), O_WRONLY);  // a nodev mount refuses it
        if (fd < 0) {
            std::remove(at.c_str());
            return "";
        }
        close(fd);
        return at;
    }

    std::string dir_;
    std::vector<std::string> mounts_;
};

// A command line run on a pseudo-terminal (its standard output and error),
// with its standard input a pipe the test writes to when it chooses.
class TerminalRun {
public:
    TerminalRun(const std::string& dir, const std::string& command) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        input_ = in[1];
        if (pid_ < 0) closeInput();
    }
    ~TerminalRun() {
        closeInput();
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0; }
    void feed(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size() && input_ >= 0;) {
            const ssize_t n = write(input_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Keys typed at the terminal: "\x03" is Ctrl-C, which the terminal
    // turns into SIGINT for the program in front.
    void press(const std::string& keys) {
        if (terminal_ >= 0 && write(terminal_, keys.data(), keys.size()) < 0) {
            // The program has gone; finish() tells how it ended.
        }
    }
    // The shell's process, which `exec` makes the program itself.
    pid_t pid() const { return pid_; }
    // Reads what the terminal shows until `text` appears (true) or the
    // program ends or a minute passes without it (false: a hang guard, not
    // a time limit on the program).
    bool waitFor(const std::string& text) {
        for (int idle = 0; shown_.find(text) == std::string::npos;) {
            if (!readSome(1000)) {
                if (++idle >= 60 || ended_) return shown_.find(text) != std::string::npos;
            }
        }
        return true;
    }
    // Everything up to the end, and the exit code.
    int finish() {
        for (int idle = 0; !ended_ && idle < 120;) idle = readSome(1000) ? 0 : idle + 1;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }
    const std::string& shown() const { return shown_; }

private:
    bool readSome(int ms) {
        if (terminal_ < 0 || ended_) return false;
        pollfd p{terminal_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(terminal_, buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = true;  // EIO once the program and its children are gone
            return false;
        }
        shown_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int terminal_ = -1, input_ = -1, code_ = -1;
    bool ended_ = false;
    std::string shown_;
};

// A file of the given samples (full scale 1), interleaved when there are
// several channels.
inline void writeSamples(const std::string& file, const std::vector<double>& samples, int rate = 48000,
                         int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_double(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
}

// A WAV of a sine of `amplitude` (full scale 1) at `hz`, or silence for
// amplitude 0, the same in every channel.
inline void writeTone(const std::string& file, double hz, double amplitude, double seconds, int rate = 48000,
                      int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> s(frames * channels);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) s[n * channels + c] = amplitude * std::sin(2 * kPi * hz * n / rate);
    writeSamples(file, s, rate, channels, format);
}

// A canonical 16-bit PCM WAV header with the given sizes.
inline std::string wavHeader(uint32_t rate, uint16_t channels, uint32_t riffSize, uint32_t dataSize) {
    auto put16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    std::string h = "RIFF";
    put32(h, riffSize);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * 2);
    put16(h, static_cast<uint16_t>(channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, dataSize);
    return h;
}

struct Csv {
    std::string timeName;  // "age_s" (the live view) or "time_s" (a file view)
    std::vector<double> freqs;
    std::vector<std::vector<double>> rows;  // age or time, then a level per frequency
};

inline Csv parseCsv(const std::string& text) {
    Csv c;
    std::stringstream in(text);
    std::string line, cell;
    std::getline(in, line);
    std::stringstream head(line);
    std::getline(head, cell, ',');
    EXPECT_TRUE(cell == "age_s" || cell == "time_s") << cell;
    c.timeName = cell;
    while (std::getline(head, cell, ',')) c.freqs.push_back(std::stod(cell));
    while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::vector<double> row;
        while (std::getline(ls, cell, ',')) row.push_back(std::stod(cell));
        c.rows.push_back(row);
    }
    return c;
}

inline Csv readCsv(const std::string& path) { return parseCsv(slurp(path)); }

// The column (0-based) whose bins hold `hz`: the last one starting at or
// below it.
inline size_t columnOf(const Csv& c, double hz) {
    size_t want = 0;
    for (size_t j = 0; j < c.freqs.size(); ++j)
        if (c.freqs[j] <= hz) want = j;
    return want;
}

// The loudest level of a column over all rows.
inline double loudestIn(const Csv& c, size_t column) {
    double best = -1e300;
    for (const auto& row : c.rows) best = std::max(best, row.at(column + 1));
    return best;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool ok() const { return w > 0; }
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

inline Picture loadPng(const std::string& file) {
    Picture p;
    int n = 0;
    unsigned char* img = stbi_load(file.c_str(), &p.w, &p.h, &n, 3);
    if (!img) {
        p.w = p.h = 0;
        return p;
    }
    p.rgb.assign(img, img + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(img);
    return p;
}

// Mean x of the hot (red) pixels of a picture and how many there are.
inline int hotPixels(const Picture& p, double& meanX) {
    int count = 0;
    double sumX = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const unsigned char* c = p.at(x, y);
            if (c[0] > 100 && c[1] < 50 && c[2] < 50) {
                ++count;
                sumX += x;
            }
        }
    meanX = count ? sumX / count : 0;
    return count;
}

}  // namespace rendertest
