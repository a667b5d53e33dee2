// The libFuzzer driver of one target, chosen at build time by FUZZ_ENTRY.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_ENTRY(data, size);
}
