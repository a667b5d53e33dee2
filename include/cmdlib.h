// The utility library: fatal errors, memory, record allocation, output
// and input files, strings (cmdlib.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct OutputFiles;

[[noreturn]] void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Error throws a fatalerror holding the formatted message. main abandons
// the output files being written (AbandonOutputFiles), prints the message
// (PrintFatalError: exactly the banner, the message and a line end on
// standard output) and exits with status 1; the in-process fuzz targets
// abandon the files too and go on with the next input; a worker pool hands
// the error to the thread that waits for the item.
struct fatalerror {
    std::string message;
};
// The banner, the message and a line end on standard output.
void PrintFatalError(const char *message);

void *SafeMalloc(size_t size);
// The bits of N single-precision values with -0 taken as +0, as the key of
// an index of records by value: two keys without NaN are equal exactly when
// the values compare equal.
template <int N>
struct FloatKey {
    uint32_t bits[N];
    bool operator==(const FloatKey &o) const { return !memcmp(bits, o.bits, sizeof(bits)); }
};
template <int N>
struct FloatKeyHash {
    size_t operator()(const FloatKey<N> &k) const
    {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : k.bits)
            h = (h ^ b) * 1099511628211ull;
        return (size_t)(h ^ (h >> 29));
    }
};

// Grows a table of records to hold at least n (doubling, from 32), keeping
// its entries; capacity is the number it holds room for.
template <typename T>
void GrowTable(T *&table, int &capacity, int n)
{
    if (n <= capacity)
        return;
    int newcap = capacity ? capacity : 32;
    while (newcap < n)
        newcap *= 2;
    T *grown = (T *)realloc(table, sizeof(T) * (size_t)newcap);
    if (!grown)
        Error("Malloc failure for %lu bytes", (unsigned long)(sizeof(T) * (size_t)newcap));
    table = grown;
    capacity = newcap;
}

// Records of the compile (faces and their points, surfaces, portals,
// windings, nodes and their leaf face lists, brushes, brush sets) come from
// AllocRecord, zero-filled, and go back through FreeRecord. In the fuzz
// targets' build (TORVEX_TRACK_RECORDS), while tracking is on, every record
// still allocated is known, and FreeTrackedRecords releases them: a process
// that runs one compile after another gets back what a failed run left
// behind. Elsewhere tracking does nothing: the process ends with the run,
// and the tests' few failed compiles leave what they leave.
void TrackRecords(bool on);
void *AllocRecord(size_t size);
void FreeRecord(void *p);
void FreeTrackedRecords();

// Output files. The stream writes to a temporary file beside the target
// (named TARGET.PID.N.tmp, unique to the run); CloseOutputFile checks that
// every byte was written and only then renames it over the target, so the
// target is either the old file or the complete new one. A target that is
// a symbolic link is replaced where the link points, and an existing
// target keeps its permissions; a target that is a device or a pipe is
// written in place (a pipe that nothing reads is refused, not waited on). OpenOutputFile returns nullptr (errno set) when the
// file cannot be created; write failures are fatal in CloseOutputFile.
// Error abandons every open output file: its temporary file is removed and
// the target stays as it was.
FILE *OpenOutputFile(OutputFiles &files, const char *target);
void CloseOutputFile(OutputFiles &files, FILE *f);
void AbandonOutputFiles(OutputFiles &files);
// Removes temporary files of the target that runs killed half way left
// behind (those of runs still going are kept).
void RemoveStaleTemporaryFiles(const char *target);
// Removes an output of an earlier run that must not outlive this one: a
// regular file only, through a symbolic link the file it names.
void RemoveStaleOutput(const char *target);
// Whether two names are one file: the same name, or the same device and
// inode (links followed).
bool IsSameFile(const char *a, const char *b);
// Opens a regular file for reading without ever blocking; nullptr with
// errno set otherwise (EINVAL: not a regular file).
FILE *OpenInputFile(const char *filename);

// Closes a stream when it goes out of scope, also when a fatal error
// thrown to the caller unwinds past it.
struct fileguard {
    FILE *f;
    ~fileguard()
    {
        if (f)
            fclose(f);
    }
};
FILE *SafeOpenRead(const char *filename);
void SafeRead(FILE *f, void *buffer, int count);
int filelength(FILE *f);
int LoadFile(const char *filename, void **bufferptr);
void DefaultExtension(char *path, const char *extension);
void StripExtension(char *path);
int Tv_strncasecmp(const char *s1, const char *s2, int n);
int Tv_strcasecmp(const char *s1, const char *s2);
double I_FloatTime();
int LittleLong(int l);
