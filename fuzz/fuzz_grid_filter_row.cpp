// libFuzzer entry point of the grid_filter_row target; its body is fuzzbodies::gridFilterRow.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::gridFilterRow(data, size);
    return 0;
}
