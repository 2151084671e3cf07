/*
 * Writes output files so that a reader finds either the earlier file or the finished new one.
 * OutputFile gathers bytes in a buffer and sends them to a temporary file beside the target, which
 * commit() closes and renames into place. FrameSequence does the same with a temporary directory
 * and renames its frames one after another. In both, abandon() undoes what was not committed; the
 * destructors and open() call it too. initOutputs() must come first, since the mode of new files
 * depends on the umask it records.
 */
#include "programs/tamrisk-render/Output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "programs/tamrisk-render/PngDeflate.h"

namespace render {

namespace {

// Holds this default until initOutputs() sets it. OutputFile needs it because mkostemp makes its
// files with mode 0600, whatever the umask allows.
mode_t gCreateMode = 0644;  // 0666 less the umask

constexpr size_t kBufferSize = 1 << 16;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// "out/a.png" gives "out", "/a.png" gives "/" and a bare "a.png" gives ".", so the result can
// always be followed by a slash and a name.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: symbolic links followed to their last
// target, which may not exist yet. Gives up after 40 links (a loop), as the
// system does.
std::string followLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Some file systems report a link's size as 0, so 255 bytes are tried then. readlink adds
        // no terminator; its return value gives the length.
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(p.c_str(), link.data(), link.size() - 1);
        if (n < 0) return p;
        const std::string to(link.data(), static_cast<size_t>(n));
        // A relative target counts from the link's own directory: "out/a" pointing to "../b"
        // becomes "out/../b".
        p = !to.empty() && to[0] == '/' ? to : directoryOf(p) + "/" + to;
    }
    return p;
}

// Goes on after short writes and interrupted calls. The failure comes back in `error` instead of
// being thrown, so that callers can clean up first; 0 means that every byte was taken.
void writeAll(int fd, const char* data, size_t size, int& error) {
    error = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return;
        }
        // Without this, a write that takes nothing would repeat forever; errno isn't set in this
        // case.
        if (n == 0) {
            error = EIO;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool isFrameName(const char* name) {
    // frame_ followed by at least six digits, then .png
    if (std::strncmp(name, "frame_", 6) != 0) return false;
    const char* p = name + 6;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    // The comparison runs to the end of the name, so "frame_000012.png" passes while
    // "frame_12.png" and "frame_000012.png.bak" don't.
    return digits >= 6 && std::strcmp(p, ".png") == 0;
}

constexpr const char kFrameTempPrefix[] = ".tamrisk-frames-";

// Goes one level deep, which is enough for the plain files add() writes. Errors are ignored, as
// this also runs while another failure is being reported.
void removeTree(const std::string& dir) noexcept {
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

void initOutputs() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The umask can only be read by setting it, so it is 0 for a moment. A file made by another
    // thread in between would get too wide a mode.
    const mode_t mask = umask(0);
    umask(mask);
    gCreateMode = 0666 & ~mask;
}

// --- OutputFile ---

OutputFile::~OutputFile() { abandon(); }

// Takes the error as a value because the close and unlink in abandon() may overwrite errno.
void OutputFile::failWith(const std::string& what, int error) {
    const std::string message =
        "cannot write " + (standardOutput_ ? std::string("standard output") : quoted(path_)) +
        (what.empty() ? "" : " (" + what + ")") + ": " + std::strerror(error);
    abandon();
    throw OutputError(message);
}

void OutputFile::open(const std::string& path) {
    abandon();
    path_ = path;
    buffer_.reserve(kBufferSize);
    if (path == "-") {
        standardOutput_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    standardOutput_ = false;
    // Renaming onto a link would replace the link itself, so the temporary file and the rename go
    // by its final target.
    target_ = followLinks(path);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw OutputError("cannot write " + quoted(path) + ": it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is written as it is: replacing it by a
        // file would destroy it.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) failWith("", errno);
        return;
    }
    // In the target's own directory, because rename can't cross file systems: "out/a.png" is
    // written as "out/.a.png.tmp-" and six characters that mkostemp picks.
    std::string temp = directoryOf(target_) + "/." + baseOf(target_) + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) failWith("", errno);
    // Both members are set before the owner and mode are, so that a failure there closes and
    // removes the temporary file.
    fd_ = fd;
    temp_ = name.data();
    if (exists) {
        // The file that is replaced keeps its permissions and owner.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; others keep their own.
        }
        // Must follow fchown, which may clear the set-user-ID and set-group-ID bits.
        if (fchmod(fd_, st.st_mode & 07777) != 0) failWith("", errno);
    } else if (fchmod(fd_, gCreateMode) != 0) {
        failWith("", errno);
    }
}

void OutputFile::flush() {
    if (buffer_.empty()) return;
    int error = 0;
    writeAll(fd_, buffer_.data(), buffer_.size(), error);
    // Emptied before a failure is thrown, so the same bytes are never sent twice.
    buffer_.clear();
    if (error) failWith("", error);
}

void OutputFile::write(const void* data, size_t size) {
    if (fd_ < 0) throw OutputError("cannot write " + quoted(path_) + ": not open");
    const char* p = static_cast<const char*>(data);
    // Flushing first keeps the bytes in order. With 60000 bytes waiting, a write of 10000 sends
    // the 60000 and then buffers its own; a write of 70000 sends the 60000 and then goes straight
    // out, uncopied.
    if (buffer_.size() + size > kBufferSize) flush();
    if (size >= kBufferSize) {
        int error = 0;
        writeAll(fd_, p, size, error);
        if (error) failWith("", error);
        return;
    }
    buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::commit() {
    if (fd_ < 0) throw OutputError("cannot write " + quoted(path_) + ": not open");
    flush();
    if (standardOutput_) {
        // The descriptor belongs to the process and stays open; only this object lets go of it.
        fd_ = -1;
        return;
    }
    const int fd = fd_;
    // Cleared before closing, so that abandon() doesn't close the same number again if close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        fd_ = -1;
        failWith("on closing", error);
    }
    if (!temp_.empty()) {
        // temp_ is still set if this fails, so failWith() removes the temporary file; the earlier
        // target stays as it was.
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) failWith("on renaming into place", errno);
        temp_.clear();
    }
}

// May be called at any time and more than once: after a commit() or an earlier abandon() it finds
// nothing left to undo.
void OutputFile::abandon() noexcept {
    if (fd_ >= 0 && !standardOutput_) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

// --- FrameSequence ---

FrameSequence::~FrameSequence() { abandon(); }

// Six digits are a minimum: 7 gives frame_000007.png and 1000000 gives frame_1000000.png, which
// isFrameName() also accepts.
std::string FrameSequence::frameName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", number);
    return name;
}

void FrameSequence::open(const std::string& dir) {
    abandon();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        // Made as --out-dir is, with its missing parents; what was made is
        // removed again if no sequence is put in place.
        for (size_t at = dir.find_first_not_of('/'); at != std::string::npos;) {
            // Each round makes one more level, and repeated slashes count as one: "out/run//x"
            // makes "out", "out/run" and "out/run//x".
            at = dir.find('/', at);
            const std::string part = dir.substr(0, at);
            if (at != std::string::npos) at = dir.find_first_not_of('/', at);
            if (mkdir(part.c_str(), 0777) == 0) {
                // Only directories made here are noted, so abandon() doesn't touch parents that
                // already existed.
                created_.push_back(part);
            } else if (errno != EEXIST) {
                const int error = errno;
                abandon();
                throw OutputError("cannot make " + quoted(dir) + " for the frames: " + std::strerror(error));
            }
        }
    }
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        abandon();
        throw NotADirectory("--frames: '" + dir + "' is not a directory");
    }
    DIR* d = opendir(dir.c_str());
    if (!d) throw OutputError("cannot write frames into " + quoted(dir) + ": " + std::strerror(errno));
    std::string stranger;
    while (const dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || isFrameName(n)) continue;
        // A sequence left by a run that was killed.
        if (std::strncmp(n, kFrameTempPrefix, sizeof kFrameTempPrefix - 1) == 0) continue;
        stranger = n;
        break;
    }
    closedir(d);
    if (!stranger.empty())
        throw OutputError("cannot write frames into " + quoted(dir) + ": it holds '" + stranger +
                          "', which is not a frame; give an empty directory or one with frames only");
    // Inside the directory itself, so that commit() can move the frames by renaming them.
    std::string temp = dir + "/" + kFrameTempPrefix + "XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        const int error = errno;
        abandon();
        throw OutputError("cannot write frames into " + quoted(dir) + ": " + std::strerror(error));
    }
    dir_ = dir;
    temp_ = name.data();
    count_ = 0;
}

void FrameSequence::add(const std::vector<uint8_t>& png) {
    const std::string file = temp_ + "/" + frameName(count_);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, gCreateMode);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        writeAll(fd, reinterpret_cast<const char*>(png.data()), png.size(), error);
        // An error from writing is kept over a later one from closing.
        if (::close(fd) != 0 && !error) error = errno;
    }
    if (error) {
        const std::string message = "cannot write frame " + std::to_string(count_) + " into " + quoted(dir_) +
                                    ": " + std::strerror(error);
        abandon();
        throw OutputError(message);
    }
    ++count_;
}

void FrameSequence::commit() {
    for (int i = 0; i < count_; ++i) {
        const std::string name = frameName(i);
        if (std::rename((temp_ + "/" + name).c_str(), (dir_ + "/" + name).c_str()) != 0) {
            const std::string message = "cannot move frame " + name + " into " + quoted(dir_) + ": " +
                                        std::strerror(errno);
            abandon();
            throw OutputError(message);
        }
    }
    removeTree(temp_);
    temp_.clear();
    // The directories now belong to the finished sequence, and a later abandon() must not try to
    // remove them.
    created_.clear();
    // Frames of an earlier, longer run would read as part of this one.
    if (DIR* d = opendir(dir_.c_str())) {
        // Names are gathered first and unlinked after closedir, so the directory doesn't change
        // while it is read.
        std::vector<std::string> stale;
        while (const dirent* e = readdir(d)) {
            if (!isFrameName(e->d_name)) continue;
            const long number = std::strtol(e->d_name + 6, nullptr, 10);
            // After 100 frames, frame_000100.png is stale by its number. So is frame_0000005.png:
            // it reads as 5, but frameName(5) spells it with six digits.
            if (number >= count_ || frameName(static_cast<int>(number)) != e->d_name) stale.push_back(e->d_name);
        }
        closedir(d);
        for (const std::string& s : stale) unlink((dir_ + "/" + s).c_str());
    }
}

void FrameSequence::abandon() noexcept {
    if (!temp_.empty()) removeTree(temp_);
    temp_.clear();
    // Children come before parents, since rmdir takes only empty directories; one that has gained
    // other files stays.
    for (auto d = created_.rbegin(); d != created_.rend(); ++d) rmdir(d->c_str());
    created_.clear();
}

// --- PNG ---

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgb, int width, int height, int threads) {
    // The size of `rgb` isn't checked: it must hold width x height x 3 bytes.
    return pngImage(rgb.data(), width, height, threads);
}

}  // namespace render
