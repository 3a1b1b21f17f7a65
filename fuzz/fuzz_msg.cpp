// libFuzzer entry point of the msg target; its body is fuzzbodies::msgReader.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::msgReader(data, size);
    return 0;
}
