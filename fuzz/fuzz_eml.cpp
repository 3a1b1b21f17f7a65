// libFuzzer entry point of the eml target; its body is fuzzbodies::emlReader.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::emlReader(data, size);
    return 0;
}
