// libFuzzer entry point of the wire_server target; its body is fuzzbodies::wireServer.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::wireServer(data, size);
    return 0;
}
