// How tamrisk-render writes its files: every write, flush and close is
// checked, a failure leaves nothing behind, and what already stands at an
// output path keeps its kind (a device stays a device, a link stays a link,
// a file keeps its mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace render {

// An output that cannot be written (exit code 4).
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Called once at start-up, before any thread starts: ignores SIGPIPE and
// SIGXFSZ (a closed pipe or a file-size limit then shows up as a failed
// write instead of killing the process) and records the umask.
void initOutputs();

// One output file. open() decides how the path is written:
//   "-"                          standard output, written directly
//   a missing name, a regular    a temporary file beside it, renamed over
//   file                         the path by commit(); an existing file's
//                                mode (and, as root, owner) is kept
//   a symbolic link              the same, for the link's final target
//   a device, FIFO or socket     opened and written directly
//   a directory                  refused
// open() runs before the analysis, so a path that cannot be written is
// reported before any work. Writes are buffered; every failure throws
// OutputError with the path and the system's reason. An object destroyed
// without commit() removes its temporary file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    bool isStandardOutput() const { return standardOutput_; }

    void write(const void* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes, closes and (for a temporary file) renames it into place.
    void commit();
    // Closes and removes the temporary file; nothing is thrown.
    void abandon() noexcept;

private:
    void flush();
    [[noreturn]] void failWith(const std::string& what, int error);

    std::string path_;    // as given
    std::string target_;  // the file finally written
    std::string temp_;    // temporary file, empty when written directly
    int fd_ = -1;
    bool standardOutput_ = false;
    std::vector<char> buffer_;
};

// The numbered pictures of --frames DIR. The sequence is written into a
// hidden directory inside DIR and moved into place by commit(), which then
// removes the frames of an earlier run beyond the new sequence, so that
// only the new sequence remains; abandon() removes what was written. DIR
// must hold nothing but frames (frame_NNNNNN.png) of an earlier run; a
// missing DIR is made (and removed again by abandon()).
class FrameSequence {
public:
    FrameSequence() = default;
    ~FrameSequence();
    FrameSequence(const FrameSequence&) = delete;
    FrameSequence& operator=(const FrameSequence&) = delete;

    // Throws OutputError; a path that is not a directory throws
    // NotADirectory (a bad value of --frames, exit 2).
    void open(const std::string& dir);
    bool isOpen() const { return !temp_.empty(); }
    void add(const std::vector<uint8_t>& png);
    int count() const { return count_; }
    void commit();
    void abandon() noexcept;

    struct NotADirectory : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static std::string frameName(int number);

private:
    std::string dir_, temp_;
    std::vector<std::string> created_;  // directories open() made, parents first
    int count_ = 0;
};

// A PNG file's bytes for an RGB picture, top row first, made on up to
// `threads` threads. Throws std::bad_alloc when memory runs out.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgb, int width, int height, int threads = 1);

}  // namespace render
