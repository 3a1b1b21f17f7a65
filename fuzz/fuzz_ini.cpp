// libFuzzer entry point of the ini target; its body is fuzzbodies::iniReader.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::iniReader(data, size);
    return 0;
}
