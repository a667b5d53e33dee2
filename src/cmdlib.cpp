// Utility library: the fatal error routine, checked allocation and file
// access, file name editing, case-insensitive compares, time, byte order.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "cmdlib.h"
#include "run.h"

void PrintFatalError(const char *message)
{
    printf("************ ERROR ************\n");
    fputs(message, stdout);
    printf("\n");
    fflush(stdout);
}

void Error(const char *format, ...)
{
    va_list argptr;
    va_start(argptr, format);
    va_list copy;
    va_copy(copy, argptr);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    fatalerror fatal;
    if (length > 0) {
        fatal.message.resize((size_t)length);
        vsnprintf(&fatal.message[0], (size_t)length + 1, format, argptr);
    }
    va_end(argptr);
    throw fatal;
}

void *SafeMalloc(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        Error("Malloc failure for %lu bytes", (unsigned long)size);
    return p;
}

// ----------------------------------------------------------------------
// Records
// ----------------------------------------------------------------------

#ifdef TORVEX_TRACK_RECORDS
// Only the fuzz targets' build keeps the set of records (see
// FreeTrackedRecords); the compiler itself has no state outside the
// records of its run.
//
// Records are allocated and freed on worker threads too: the set is
// guarded, and `anytracked` keeps the untracked case free of the lock.
static bool trackrecords;
static std::unordered_set<void *> trackedrecords;
static std::mutex trackedlock;
static std::atomic<bool> anytracked;

void TrackRecords(bool on)
{
    trackrecords = on;
}

void *AllocRecord(size_t size)
{
    void *p = SafeMalloc(size);
    memset(p, 0, size);
    if (trackrecords) {
        std::lock_guard<std::mutex> g(trackedlock);
        trackedrecords.insert(p);
        anytracked = true;
    }
    return p;
}

void FreeRecord(void *p)
{
    if (!p)
        return;
    if (anytracked) {
        std::lock_guard<std::mutex> g(trackedlock);
        trackedrecords.erase(p);
    }
    free(p);
}

void FreeTrackedRecords()
{
    std::lock_guard<std::mutex> g(trackedlock);
    for (void *p : trackedrecords)
        free(p);
    trackedrecords.clear();
    anytracked = false;
}

#endif

// ----------------------------------------------------------------------
// Output files
// ----------------------------------------------------------------------

namespace {

// The file a name stands for: a symbolic link is followed to the file it
// names, which is what gets replaced (also when that file does not exist
// yet); anything else stands for itself.
std::string RealTarget(const char *target)
{
    std::string path = target;
    // A chain of links is followed as far as the system itself would.
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0)
            return path;
        std::string link(buf.data(), (size_t)n);
        if (link.empty())
            return path;
        if (link[0] != '/') {
            size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                link = path.substr(0, slash + 1) + link;
        }
        path = link;
    }
    return path;
}

void SplitPath(const std::string &path, std::string &dir, std::string &base)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

// Reads the decimal digits at *p (at least one, no sign) and steps past them.
bool ReadDigits(const char *&p, long long &value)
{
    if (*p < '0' || *p > '9')
        return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value > 1000000000000LL)
            return false;
        value = value * 10 + (*p++ - '0');
    }
    return true;
}

// Whether name is base + "." + pid + "." + sequence + ".tmp", and its pid.
bool IsTemporaryName(const char *name, const std::string &base, long long &pid)
{
    if (strncmp(name, base.c_str(), base.size()) || name[base.size()] != '.')
        return false;
    const char *p = name + base.size() + 1;
    long long seq;
    if (!ReadDigits(p, pid) || *p++ != '.' || !ReadDigits(p, seq))
        return false;
    return !strcmp(p, ".tmp");
}

void RemoveStaleBeside(const std::string &path)
{
    std::string dir, base;
    SplitPath(path, dir, base);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        long long pid;
        if (!IsTemporaryName(e->d_name, base, pid))
            continue;
        if (pid <= 0 || pid > INT_MAX || pid == getpid())
            continue;
        // A run that is still going owns its file.
        if (kill((pid_t)pid, 0) == 0 || errno == EPERM)
            continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

}  // namespace

void RemoveStaleTemporaryFiles(const char *target)
{
    RemoveStaleBeside(target);
    std::string real = RealTarget(target);
    if (real != target)
        RemoveStaleBeside(real);
}

bool IsSameFile(const char *a, const char *b)
{
    if (!strcmp(a, b))
        return true;
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void RemoveStaleOutput(const char *target)
{
    // Only a regular file is removed: through a link, the file it names
    // (the link stays for the new output); a device, a pipe or a directory
    // is never deleted.
    std::string real = RealTarget(target);
    struct stat st;
    if (lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        unlink(real.c_str());
}

// A stream on a descriptor opened without waiting (so that a pipe nobody
// serves cannot block the open), switched back to blocking I/O. On failure
// the descriptor is closed and errno tells why.
static FILE *BlockingStream(int fd, const char *mode)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, mode);
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

FILE *OpenOutputFile(OutputFiles &files, const char *target)
{
    int slot;
    for (slot = 0; slot < MAX_OUTPUT_FILES; slot++)
        if (!files.files[slot].f)
            break;
    if (slot == MAX_OUTPUT_FILES)
        Error("OpenOutputFile: too many open output files");
    OutputFile &o = files.files[slot];
    o.target = target;
    o.real = RealTarget(target);
    o.temp.clear();

    struct stat st;
    // A device or a pipe (such as /dev/null) is written as it is: it cannot
    // be replaced, and must not be. A pipe that nobody reads would block
    // the run for ever, so it is opened without waiting and refused.
    if (stat(o.real.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        int fd = open(o.real.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO)
            Error("Error writing %s: it is a pipe or socket that nothing reads", target);
        if (fd < 0)
            return nullptr;
        FILE *f = BlockingStream(fd, "wb");
        if (!f)
            return nullptr;
        o.f = f;
        errno = 0;
        return f;
    }

    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        o.temp = o.real + "." + std::to_string((long long)getpid()) + "." + std::to_string(files.sequence++) +
                 ".tmp";
        fd = open(o.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENAMETOOLONG)
            Error("Error writing %s: the name of its temporary file %s is longer than the file "
                  "system allows; use a shorter output name",
                  target, o.temp.c_str());
        if (fd < 0 && errno != EEXIST)
            return nullptr;
    }
    if (fd < 0)
        return nullptr;

    // A file that is replaced keeps its owner (where that may be given)
    // and its permissions.
    if (stat(o.real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            }
        }
        fchmod(fd, st.st_mode & 07777);
    }

    FILE *f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(o.temp.c_str());
        errno = err;
        return nullptr;
    }
    o.f = f;
    // A failed write inside the stream leaves its reason here.
    errno = 0;
    return f;
}

void CloseOutputFile(OutputFiles &files, FILE *f)
{
    int slot;
    for (slot = 0; slot < MAX_OUTPUT_FILES; slot++)
        if (f && files.files[slot].f == f)
            break;
    if (slot == MAX_OUTPUT_FILES)
        Error("CloseOutputFile: not an output file");
    OutputFile o = files.files[slot];
    files.files[slot].f = nullptr;

    // A short write shows in the error flag, or when the rest of the
    // buffer is flushed and the file closed.
    int err = 0;
    if (fflush(f) != 0)
        err = errno;
    if (!err && ferror(f))
        err = errno ? errno : EIO;
    if (fclose(f) != 0 && !err)
        err = errno;
    if (err) {
        if (!o.temp.empty())
            unlink(o.temp.c_str());
        Error("Error writing %s: %s", o.target.c_str(), strerror(err));
    }
    if (o.temp.empty())
        return;   // written in place
    if (rename(o.temp.c_str(), o.real.c_str()) != 0) {
        err = errno;
        unlink(o.temp.c_str());
        Error("Error writing %s: can't rename %s to it: %s", o.target.c_str(), o.temp.c_str(),
              strerror(err));
    }
}

void AbandonOutputFiles(OutputFiles &files)
{
    for (OutputFile &o : files.files) {
        if (!o.f)
            continue;
        fclose(o.f);
        o.f = nullptr;
        if (!o.temp.empty())
            unlink(o.temp.c_str());
    }
}

OutputFiles::~OutputFiles()
{
    AbandonOutputFiles(*this);
}

FILE *OpenInputFile(const char *filename)
{
    // Opened without waiting, so that a pipe with no writer cannot block
    // the run; anything but a regular file is refused before it is read.
    int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        int err = statted && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return nullptr;
    }
    return BlockingStream(fd, "rb");
}

FILE *SafeOpenRead(const char *filename)
{
    FILE *f = OpenInputFile(filename);
    if (!f && errno == EINVAL)
        Error("Error opening %s: not a regular file", filename);
    if (!f)
        Error("Error opening %s: %s", filename, strerror(errno));
    return f;
}

void SafeRead(FILE *f, void *buffer, int count)
{
    if (count < 0 || fread(buffer, 1, (size_t)count, f) != (size_t)count)
        Error("File read failure");
}

int filelength(FILE *f)
{
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    if (end < 0 || end > 0x7fffffffL)
        Error("File too large or unreadable");
    return (int)end;
}

int LoadFile(const char *filename, void **bufferptr)
{
    FILE *f = SafeOpenRead(filename);
    struct fileguard guard = {f};
    int length = filelength(f);
    char *buffer = (char *)SafeMalloc((size_t)length + 1);
    buffer[length] = 0;
    if (fread(buffer, 1, (size_t)length, f) != (size_t)length) {
        free(buffer);
        Error("File read failure");
    }
    *bufferptr = buffer;
    return length;
}

void DefaultExtension(char *path, const char *extension)
{
    size_t len = strlen(path);
    if (len) {
        const char *src = path + len - 1;
        while (*src != '/' && src != path) {
            if (*src == '.')
                return;   // it has an extension
            src--;
        }
    }
    strcat(path, extension);
}

void StripExtension(char *path)
{
    int length = (int)strlen(path) - 1;
    while (length > 0 && path[length] != '.') {
        length--;
        if (path[length] == '/')
            return;   // no extension in the last component
    }
    if (length > 0)
        path[length] = 0;
}

int Tv_strncasecmp(const char *s1, const char *s2, int n)
{
    int c1, c2;

    while (1) {
        c1 = (unsigned char)*s1++;
        c2 = (unsigned char)*s2++;
        if (!n--)
            return 0;   // strings are equal until end point
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z')
                c1 -= ('a' - 'A');
            if (c2 >= 'a' && c2 <= 'z')
                c2 -= ('a' - 'A');
            if (c1 != c2)
                return -1;   // strings not equal
        }
        if (!c1)
            return 0;   // strings are equal
    }
}

int Tv_strcasecmp(const char *s1, const char *s2)
{
    return Tv_strncasecmp(s1, s2, 99999);
}

double I_FloatTime()
{
    return (double)time(nullptr);
}

// The files are little-endian; so is every host this compiler is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

int LittleLong(int l)
{
    return l;
}
