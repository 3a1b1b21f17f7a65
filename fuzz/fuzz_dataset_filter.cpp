// libFuzzer entry point of the dataset_filter target; its body is fuzzbodies::datasetFilter.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::datasetFilter(data, size);
    return 0;
}
